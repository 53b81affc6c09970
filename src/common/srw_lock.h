// An exclusive lock with no kernel object behind it. Under winpthreads a std::mutex creates an
// event the first time it is contended and keeps it for its life; an SRW lock never does, so it
// cannot fail to be made and never shows in a count of the process's handles.
#pragma once

#include <windows.h>

// Lockable by std::lock_guard and std::unique_lock; constant-initialised, so a global one is
// ready before any constructor runs.
class SrwLock {
 public:
  constexpr SrwLock() = default;
  SrwLock(const SrwLock&) = delete;
  SrwLock& operator=(const SrwLock&) = delete;

  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  SRWLOCK* native() { return &lock_; }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};
