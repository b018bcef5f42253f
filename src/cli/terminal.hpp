// Whether the program talks to a person: progress lines are for terminals.
#pragma once

namespace qel::cli {

// Whether standard error is a terminal (a console on Windows).
[[nodiscard]] bool stderr_is_terminal() noexcept;

}  // namespace qel::cli
