// Pushes the remote refused for a secret, read from git's text, kept as a
// reason and read back. Whatever the rules for the services' words, these
// hold: any text runs through both readers; a refusal names its service,
// at most five secrets, short fields and commit ids of hex digits only; the
// reason kept for a refusal reads back as the same refusal, also for one
// read from any reason; and GitHub's old words always count.
#include <algorithm>
#include <string>

#include "common/sync/push_protection.hpp"
#include "fuzz_support.hpp"

namespace {

void require_round_trip(const qel::PushRefusal& refusal) {
  qel::fuzz::require(qel::push_refusal(qel::refusal_reason(refusal)) == refusal,
                     "the reason kept for a refusal reads back as the same refusal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::fuzz;
  const std::string text(as_text(data, size));
  if (const auto refusal = qel::refused_for_secret(text)) {
    require(!refusal->service.empty(), "a refusal names its service");
    require(refusal->locations.size() <= 5, "at most five secrets are kept");
    for (const qel::RefusedSecret& secret : refusal->locations) {
      require(secret.file.size() <= 256 && secret.kind.size() <= 256, "fields are kept short");
      require(
          std::ranges::all_of(secret.commit, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }),
          "a commit is an id of hex digits");
    }
    require_round_trip(*refusal);
  }
  require(qel::refused_for_secret(text + "\nremote: error: GH009: Secrets detected! This push failed.\n").has_value(),
          "GitHub's words always count");
  if (const auto read = qel::push_refusal("push-protection: " + text)) require_round_trip(*read);
  require(!qel::push_refusal(text).has_value() || text.starts_with("push-protection: "),
          "only a reason of a refusal reads as one");
  return 0;
}
