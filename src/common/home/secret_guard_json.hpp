// The secret guard's settings in a settings file's text, without the file:
// what a load reads, and whether the member could be read at all (the
// doctor reports one that cannot).
//
//   SecretGuardRead read = qel::secret_guard_from_text(text);
//   if (!read.readable) warn("the guard runs with its defaults");
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "qel/secret_guard.hpp"

namespace qel {

// The name of the member in settings.json.
inline constexpr std::string_view kSecretGuardMember = "secret_guard";

struct SecretGuardRead {
  SecretGuardSettings settings;  // the defaults unless `readable` and the member is there
  // False when the member is there but of another form than
  // qel/secret_guard.hpp gives: not an object, "enabled" not a boolean,
  // "allowed_paths" not an object of lists of texts.
  bool readable = true;
};

// The settings in `text`; the defaults for a text that is not a JSON object
// or has no member "secret_guard" (readable: nothing is wrong with a
// missing member).
[[nodiscard]] SecretGuardRead secret_guard_from_text(std::string_view text);

// The member as a save writes it: "enabled", then "allowed_paths" with the
// agents in order of their ids.
[[nodiscard]] nlohmann::ordered_json secret_guard_json(const SecretGuardSettings& settings);

}  // namespace qel
