// A long report read on a terminal goes through the user's pager, as git's
// does: QEL_PAGER, else PAGER, else "less -FRX" (less quits by itself when
// the text fits on one screen, passes colour through and leaves the screen
// as it was). A set but empty value, or "cat", means no pager. Never when
// standard output is not a terminal. POSIX only: on Windows the text is
// written as it is.
//
//   const Paging paging(!no_pager);  // standard output now feeds the pager
//   std::cout << report;             // the destructor waits for the pager
#pragma once

namespace qel::cli {

class Paging {
 public:
  // Starts the pager when `wanted`, standard output is a terminal and a
  // pager is chosen; standard output then goes to the pager's standard
  // input. When the pager cannot be started, the text goes to the terminal.
  explicit Paging(bool wanted);
  // Ends the pager's input and waits until the user has quit it. A pager
  // quit before all was written is no error: the rest is dropped.
  ~Paging();
  Paging(const Paging&) = delete;
  Paging& operator=(const Paging&) = delete;

 private:
  long pager_ = -1;  // the pager's process id; -1 without one
};

}  // namespace qel::cli
