#include "common/sync/failure_reason.hpp"

#include <cstddef>
#include <optional>

#include "common/git/git_words.hpp"
#include "common/platform/text.hpp"
#include "common/sync/push_protection.hpp"
#include "qel/secret_guard.hpp"
#include "qel/sync.hpp"

namespace qel {
namespace {

constexpr std::string_view kSpawnFailed = "spawn-failed";
constexpr std::string_view kTimeout = "timeout";
constexpr std::string_view kNonZero = "nonzero: ";
constexpr std::string_view kIo = "io: ";

// How much of git's standard error the record keeps: a server may answer
// with megabytes, which would fill settings.json and every status.
constexpr std::size_t kReasonBytes = 4096;

// `text` (valid UTF-8) whole when it fits in kReasonBytes; otherwise its
// beginning and its end (where git puts its own "fatal:" line), each cut at
// a character boundary, around a mark that says how much was left out.
std::string capped(std::string_view text) {
  if (text.size() <= kReasonBytes) return std::string(text);
  const auto continues = [text](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  std::size_t head = kReasonBytes / 2;
  while (continues(head)) --head;
  std::size_t tail = text.size() - kReasonBytes / 2;
  while (continues(tail)) ++tail;
  return std::string(text.substr(0, head)) + "\n[... " + std::to_string(tail - head) + " bytes cut ...]\n" +
         std::string(text.substr(tail));
}

}  // namespace

std::string failure_reason(const GitError& error) {
  switch (error.kind) {
    case GitError::Kind::SpawnFailed: return std::string(kSpawnFailed);
    case GitError::Kind::Timeout: return std::string(kTimeout);
    case GitError::Kind::NonZero:
      if (const auto refusal = refused_for_secret(error.stderr_text)) return refusal_reason(*refusal);
      if (says_stalled(error.stderr_text)) return std::string(kTimeout);
      return std::string(kNonZero) + capped(platform::trim(error.stderr_text));
    case GitError::Kind::Io: return std::string(kIo) + error.io.message();
  }
  return std::string(kSpawnFailed);
}

std::string describe_failure_reason(std::string_view reason, std::optional<std::string_view> step) {
  const auto after = [reason](std::string_view prefix) { return std::string(reason.substr(prefix.size())); };
  if (reason == kSpawnFailed) return "git could not be started";
  if (reason == kTimeout) return "git did not finish in time" + (step ? " (" + std::string(*step) + ")" : "");
  if (reason == kRemoteMissingReason) return "the remote repository does not exist";
  if (const auto refusal = push_refusal(reason)) return to_string(*refusal);
  if (reason.starts_with(kNonZero)) return std::string(step.value_or("git")) + " failed: " + after(kNonZero);
  if (reason.starts_with(kIo)) return "input/output error: " + after(kIo);
  return std::string(reason);
}

}  // namespace qel
