// The library's own lines: warnings about trouble it goes on after
// ("WARNING: ..."), notices of what it cleaned up or moved ("tracked: ...",
// the migration's lines), and the one line it writes before it ends the
// process. By default each goes to standard error as one line. A host
// program whose screen or log they would disturb (a full-screen program, a
// service with a log of its own) takes them instead:
//
//   qel::set_diagnostic_sink([](qel::DiagnosticSeverity severity, std::string_view line) {
//     my_log(severity == qel::DiagnosticSeverity::Warning ? Level::Warn : Level::Info, line);
//   });
#pragma once

#include <functional>
#include <string_view>

#include "qel/export.hpp"

namespace qel {

enum class DiagnosticSeverity {
  Notice,   // what the library cleaned up or moved ("tracked: ...", "migrated ...")
  Warning,  // trouble it goes on after ("WARNING: ...")
  Fatal,    // the last line before it ends the process (it cannot bound a git run)
};

// Receives one line: its severity and its text, without a line feed. Called
// on whichever thread the line comes from, possibly on several at once.
using DiagnosticSink = std::function<void(DiagnosticSeverity severity, std::string_view line)>;

// Sends every later line to `sink` instead of standard error; an empty sink
// sends them to standard error again. Set it once, before the library is
// used: a line being written while the sink changes may still reach the
// earlier one.
QEL_EXPORT void set_diagnostic_sink(DiagnosticSink sink);

}  // namespace qel
