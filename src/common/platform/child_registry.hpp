// The children of every live Process, kept so that a program ending on a
// signal can end them first (end_children_for_exit in process.hpp). Each
// platform's Process::spawn holds a ChildStart while it starts a child, and
// its release forgets the child before the id is released.
#pragma once

#include "common/platform/process.hpp"

namespace qel::platform {

// A child being started. The program's end waits for every start under way,
// so that no child started at that moment is missed; once the program is
// ending, the thread that starts a child waits for the end.
class ChildStart {
 public:
  ChildStart() noexcept;
  ChildStart(const ChildStart&) = delete;
  ChildStart& operator=(const ChildStart&) = delete;
  ~ChildStart();

  // Notes the child that now runs.
  void started(ProcessId id) noexcept;
};

// Forgets a child before its id is released (reaped, its handle closed), so
// that the id is never signalled afterwards. Once the program is ending, the
// calling thread waits for the end instead: the child was terminated, and
// nothing must go on as if it had failed by itself.
void note_child_released(ProcessId id) noexcept;

}  // namespace qel::platform
