// The secret guard's cost: payload commits of a 1 MiB file with the guard on
// and off, taking turns, in one home synced to a local bare remote; and the
// guard's own work in such a commit (one read of settings.json, the file
// just written read and scanned) timed alone, since git's time varies from
// commit to commit by more than the guard takes. Then the scan alone of
// 16 MiB texts of three shapes: the log with its line feeds, the same bytes
// on one line (a minified bundle, a JSON dump), and the log in UTF-16.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace qel::bench {

// The scan alone of a text of one shape, each run.
struct ShapeScan {
  std::string shape;  // "lines", "one line", "UTF-16"
  std::size_t bytes = 0;
  std::vector<double> ms;
};

struct SecretGuardFigures {
  std::size_t file_bytes = 0;
  std::vector<double> guard_on_ms;  // each commit's time, the whole call (sync included)
  std::vector<double> guard_off_ms;
  std::vector<double> guard_ms;   // the guard's own work on the file, each run
  std::vector<double> scan_ms;    // the scan alone, of the text in memory, each run
  std::vector<ShapeScan> shapes;  // the scan alone of 16 MiB texts: with line feeds, on one line, in UTF-16
};

// Works under `scratch`: `commits` commits each way, then the guard and the
// scan alone, 10 runs each per commit. Stops when a commit fails.
[[nodiscard]] SecretGuardFigures measure_secret_guard(const std::filesystem::path& scratch, int commits);

}  // namespace qel::bench
