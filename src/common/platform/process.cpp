// The parts of child-process handling that are the same on every platform.
#include <atomic>
#include <cstdint>

#include "common/platform/process.hpp"

namespace qel::platform {
namespace {

class ProcessCategory : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "qel.process"; }
  [[nodiscard]] std::string message(int code) const override {
    switch (static_cast<ProcessErrc>(code)) {
      case ProcessErrc::children_not_waitable:
        return "SIGCHLD is ignored in this process, so a child's exit cannot be waited for; "
               "restore its default handling before calling the library";
    }
    return "child process error " + std::to_string(code);
  }
};

}  // namespace

std::error_code make_error_code(ProcessErrc error) noexcept {
  static const ProcessCategory category;
  return {static_cast<int>(error), category};
}

std::string unique_tag() {
  static std::atomic<std::uint64_t> next{0};
  return std::to_string(this_process_id()) + "-" + std::to_string(next.fetch_add(1));
}

}  // namespace qel::platform
