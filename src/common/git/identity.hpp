// The identity of every commit the library makes, handed to git with "-c"
// on each command that creates commits, so that they never depend on (or
// fail for lack of) the user's own git configuration.
#pragma once

#include <string_view>

namespace qel {

inline constexpr std::string_view kCommitUserName = "qel-bootstrap";
inline constexpr std::string_view kCommitUserEmail = "qel-bootstrap@localhost";

// The "-c" values that set the identity.
inline constexpr std::string_view kUserNameSetting = "user.name=qel-bootstrap";
inline constexpr std::string_view kUserEmailSetting = "user.email=qel-bootstrap@localhost";
static_assert(kUserNameSetting.substr(10) == kCommitUserName);
static_assert(kUserEmailSetting.substr(11) == kCommitUserEmail);

}  // namespace qel
