// The git processes the library runs, for a host program that ends on a
// signal: none of them may outlive it, still talking to a remote that does
// not answer.
//
//   // on the thread that took SIGINT with sigwait:
//   qel::end_git_runs();
//   signal(SIGINT, SIG_DFL);
//   raise(SIGINT);
//
// Defined in src/common/git/runner.cpp, which keeps the runs.
#pragma once

#include "qel/export.hpp"

namespace qel {

// Ends every git the library has started and not yet finished, with what it
// started: POSIX ends the process group of a git that talks to a remote, as
// its time limit does; on Windows a git's job ends what it started when the
// program exits. Then every thread that starts or finishes a git run waits
// until the program ends, so no interrupted run is recorded as a failure.
// Call it only on the way out, from a thread that took the signal
// (sigwait), never from a signal handler: it takes a lock.
QEL_EXPORT void end_git_runs() noexcept;

}  // namespace qel
