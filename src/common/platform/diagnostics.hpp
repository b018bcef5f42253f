// How the library writes its own lines: to the host's sink when it set one
// (qel/diagnostics.hpp), otherwise to standard error, one line each.
//
//   qel::diagnostics::warn("WARNING: failed to remove ... (continuing)");
#pragma once

#include <string_view>

#include "qel/diagnostics.hpp"

namespace qel::diagnostics {

// Writes `line` (without a line feed) with its severity.
void write(DiagnosticSeverity severity, std::string_view line);

inline void notice(std::string_view line) { write(DiagnosticSeverity::Notice, line); }
inline void warn(std::string_view line) { write(DiagnosticSeverity::Warning, line); }
inline void fatal(std::string_view line) { write(DiagnosticSeverity::Fatal, line); }

}  // namespace qel::diagnostics
