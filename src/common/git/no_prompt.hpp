// How git runs that talk to a remote start. Remote sync runs git after each
// commit, from programs that have no one watching them, and the agent waits
// for it: so a credential or host key question must fail at once instead of
// blocking until the time limit (or showing a dialog), and a remote that
// stops answering (a dead VPN, a captive portal, a hung server) is given up
// after seconds, not after the run's whole limit, while a slow transfer that
// keeps moving gets that whole limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/platform/process.hpp"

namespace qel {

// How long a remote may send nothing before the run gives up: HTTP(S)
// through curl's low-speed limit (less than a byte a second for this
// long), ssh through its connect timeout (the connection, the banner and
// the key exchange) and its keep-alive probes (kSshAliveProbes unanswered
// probes, one every kSshAliveInterval). The run's own limit stays the
// ceiling. The library's values override the user's git and ssh
// configuration, which cannot lengthen them.
inline constexpr std::chrono::seconds kStallLimit{10};
inline constexpr std::chrono::seconds kSshAliveInterval{5};
inline constexpr int kSshAliveProbes = 2;

// Prepares `spawn` (a run of git that talks to a remote):
// - nothing it starts can prompt: no controlling terminal (a session of its
//   own) and GIT_TERMINAL_PROMPT=0, so git and ssh cannot ask on the user's
//   terminal; GIT_ASKPASS set empty, which git takes before core.askPass
//   and SSH_ASKPASS and reads as "none"; SSH_ASKPASS removed and
//   SSH_ASKPASS_REQUIRE=never; GCM_INTERACTIVE=never, so Git Credential
//   Manager answers from what it has stored or fails, without a dialog.
//   Credential helpers that answer by themselves (store, cache, a keychain)
//   keep working.
// - a stalled transfer fails fast (kStallLimit): GIT_HTTP_LOW_SPEED_LIMIT
//   and GIT_HTTP_LOW_SPEED_TIME, which outrank http.lowSpeed* settings;
//   and GIT_SSH_COMMAND, when ssh is OpenSSH's, with the options of
//   `with_ssh_options`. `ssh_command` is the ssh command git would run
//   (see configured_ssh_command); when not given, only a GIT_SSH_COMMAND of
//   the caller's environment gets the options (git would otherwise take
//   core.sshCommand, which only git knows).
// The caller's own environment is not changed.
void prepare_remote_run(platform::SpawnOptions& spawn, const std::optional<std::string>& ssh_command);

// `ssh_command` (a shell command, as in GIT_SSH_COMMAND) with batch mode,
// the connect timeout and the keep-alive probes right after its program,
// where they outrank options that come later and the user's ssh
// configuration, when its program is OpenSSH's ssh (named "ssh" or
// "ssh.exe", in any case, as git itself recognises it); any other command
// (plink, a wrapper script) comes back unchanged, since it may not take
// the options.
[[nodiscard]] std::string with_ssh_options(std::string_view ssh_command);

// The ssh command git runs for a remote of the repository at `dir`, by
// git's own order: GIT_SSH_COMMAND, core.sshCommand (asked of git, within
// `limit`), GIT_SSH (a program, quoted for the shell), or "ssh". Nothing
// when git cannot tell whether core.sshCommand is set.
[[nodiscard]] std::optional<std::string> configured_ssh_command(const std::filesystem::path& dir,
                                                                std::chrono::nanoseconds limit);

// Whether git reaches `url` through ssh: "ssh://", "git+ssh://",
// "ssh+git://", or the scp-like "[user@]host:path" (a colon before any
// slash, and not a Windows drive letter).
[[nodiscard]] bool is_ssh_url(std::string_view url) noexcept;

}  // namespace qel
