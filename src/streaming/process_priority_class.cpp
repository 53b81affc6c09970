#include "streaming/process_priority_class.h"

#include <windows.h>

#include "common/srw_lock.h"
#include "common/trace.h"

namespace {

// Audio threads that raised the class and have not ended. A successor may start while its
// predecessor is on its way out, so the count and the two classes change together under the lock
// (a thread's start and end only, never its buffer switches).
SrwLock priorityClassLock;
int raisingThreads GUARDED_BY(priorityClassLock) = 0;
// the process's class before the first raise
DWORD classBefore GUARDED_BY(priorityClassLock) = 0;
// what the raise gave (without the privilege Windows grants HIGH)
DWORD classRaised GUARDED_BY(priorityClassLock) = 0;

}  // namespace

bool raiseProcessPriorityClass() {
  SrwLockGuard serialised(priorityClassLock);
  const DWORD before = GetPriorityClass(GetCurrentProcess());
  if (!SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS)) {
    audioTraceMessage("SetPriorityClass failed: %d\n", static_cast<int>(GetLastError()));
    return false;
  }
  if (raisingThreads++ == 0) classBefore = before;
  classRaised = GetPriorityClass(GetCurrentProcess());
  return true;
}

void restoreProcessPriorityClass() {
  SrwLockGuard serialised(priorityClassLock);
  if (--raisingThreads > 0) return;
  if (classBefore != 0 && GetPriorityClass(GetCurrentProcess()) == classRaised) {
    SetPriorityClass(GetCurrentProcess(), classBefore);
  }
}
