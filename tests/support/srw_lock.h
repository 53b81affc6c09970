// Locks for the test support that create no kernel handle, so the handle counts of the leak tests
// see the driver's handles only: under winpthreads, std::mutex creates an event on its first
// contention and std::condition_variable two on its first wait.
#pragma once

#include <windows.h>

#include "common/srw_lock.h"

// A condition variable waited on with an SrwLock held.
class SrwCondition {
 public:
  // Waits until the predicate holds or the time is up; the lock is held on entry and on return.
  template <typename Predicate>
  bool waitFor(SrwLock& lock, DWORD timeoutMs, Predicate predicate) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!predicate()) {
      ULONGLONG now = GetTickCount64();
      if (now >= deadline) return false;
      SleepConditionVariableSRW(&condition_, lock.native(), static_cast<DWORD>(deadline - now), 0);
    }
    return true;
  }
  void notifyAll() { WakeAllConditionVariable(&condition_); }

 private:
  CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};
