// Cleaning up after an interrupted scenario: an interrupted program (SIGINT
// from the terminal, SIGTERM from a supervisor; on Windows Ctrl+C, Ctrl+Break
// or a closed console) removes the temporary home it made before it ends.
#pragma once

#include <filesystem>
#include <memory>

namespace qel::test {

// While it lives, an interruption removes `dir` with everything in it and
// then ends the program the way the interruption would have (POSIX: by the
// same signal). Create it on the thread that will start the program's other
// threads, before it starts them.
class RemoveOnInterrupt {
 public:
  explicit RemoveOnInterrupt(std::filesystem::path dir);
  RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
  RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;
  ~RemoveOnInterrupt();

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace qel::test
