// What keeps a git run from ever waiting on a person: remote sync runs git
// after each commit, from programs that have no one watching them, so a
// credential or host key question must fail at once instead of blocking
// until the time limit (or showing a dialog).
#pragma once

#include <string>
#include <string_view>

#include "common/platform/process.hpp"

namespace qel {

// Prepares `spawn` (a run of git) so that nothing it starts can prompt:
// - no controlling terminal (a session of its own) and GIT_TERMINAL_PROMPT=0,
//   so git and ssh cannot ask on the user's terminal;
// - no askpass program: GIT_ASKPASS is set empty, which git takes before
//   core.askPass and SSH_ASKPASS and reads as "none"; SSH_ASKPASS is removed
//   and SSH_ASKPASS_REQUIRE=never keeps ssh from any askpass program;
// - GCM_INTERACTIVE=never, so Git Credential Manager answers from what it
//   has stored or fails, without a dialog;
// - a GIT_SSH_COMMAND of the caller's that runs OpenSSH gets batch mode
//   (`with_batch_mode`).
// Credential helpers that answer by themselves (store, cache, a keychain)
// keep working. The caller's own environment is not changed.
void forbid_prompts(platform::SpawnOptions& spawn);

// `ssh_command` (a shell command, as in GIT_SSH_COMMAND) with
// " -o BatchMode=yes" after it when its program is OpenSSH's ssh (named
// "ssh" or "ssh.exe", in any case, as git itself recognises it); any other
// command (plink, a wrapper script) comes back unchanged, since it may not
// take the option.
[[nodiscard]] std::string with_batch_mode(std::string_view ssh_command);

}  // namespace qel
