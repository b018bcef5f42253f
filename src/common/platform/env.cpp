#include "common/platform/env.hpp"

namespace qel::platform {

const char* to_string(EnvError error) noexcept {
  switch (error) {
    case EnvError::NotPresent: return "environment variable not found";
    case EnvError::NotUnicode: return "environment variable was not valid unicode";
  }
  return "environment variable not usable";
}

}  // namespace qel::platform
