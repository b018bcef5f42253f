// The peak resident size of one program run: that process's own, not its
// children's.
//
// The program runs traced (ptrace, PTRACE_O_TRACEEXIT), so it stops once
// more just before it ends, while its memory is still mapped; its VmHWM
// ("high water mark" of the resident set) is read from /proc/<pid>/status
// at that stop. Children it starts are separate processes with their own
// counters and are not traced. getrusage and wait4 cannot give this: their
// maximum takes in the children the program waited for (here, git).
#pragma once

#include <filesystem>
#include <optional>

namespace qel::bench {

struct PeakRss {
  long kib = 0;         // VmHWM at the exit stop
  int exit_status = 0;  // the program's own exit status
};

// Runs `program` without arguments, its output discarded. Nothing when it
// could not be run or traced to its end.
[[nodiscard]] std::optional<PeakRss> measure_peak_rss(const std::filesystem::path& program);

}  // namespace qel::bench
