#include "common/platform/diagnostics.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace qel {
namespace {

std::mutex sink_mutex;
// Shared, so that a line written while the sink is replaced finishes with
// the sink it started with.
std::shared_ptr<const DiagnosticSink> current_sink;

std::shared_ptr<const DiagnosticSink> sink() {
  const std::lock_guard lock(sink_mutex);
  return current_sink;
}

}  // namespace

void set_diagnostic_sink(DiagnosticSink sink) {
  auto shared = sink ? std::make_shared<const DiagnosticSink>(std::move(sink)) : nullptr;
  const std::lock_guard lock(sink_mutex);
  current_sink = std::move(shared);
}

namespace diagnostics {

void write(DiagnosticSeverity severity, std::string_view line) {
  if (const auto host = sink()) {
    (*host)(severity, line);
    return;
  }
  // One write per line, so that lines of several threads never interleave.
  std::string text(line);
  text += '\n';
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace diagnostics
}  // namespace qel
