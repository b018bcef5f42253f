// Interruptions of the program: no git it started may outlive it.
#pragma once

namespace qel::cli {

// From now on, SIGINT, SIGTERM and SIGHUP end every git the program started
// (qel::end_git_runs) and then the program, by the same signal. Windows
// needs nothing: Ctrl+C, Ctrl+Break and a closed console end the program,
// and with it the job objects every git runs in. Call it first in main,
// before any thread starts, so every thread inherits the signal mask.
void end_git_on_signals();

// `last_wish` runs on such a signal after git is ended and before the
// program ends, as the last thing (a pager is waited for, so that it does
// not go on reading the terminal beside the shell). POSIX only: Windows
// ends the program at once.
void before_ending_by_signal(void (*last_wish)());

}  // namespace qel::cli
