// An exclusive lock with no kernel object behind it. Under winpthreads a std::mutex creates an
// event the first time it is contended and keeps it for its life; an SRW lock never does, so it
// cannot fail to be made and never shows in a count of the process's handles. SrwLockGuard holds
// one for a scope. Both are annotated for clang's thread-safety analysis.
#pragma once

#include <windows.h>

#include "common/thread_annotations.h"

// Constant-initialised, so a global one is ready before any constructor runs.
class CAPABILITY("mutex") SrwLock {
 public:
  constexpr SrwLock() = default;
  SrwLock(const SrwLock&) = delete;
  SrwLock& operator=(const SrwLock&) = delete;

  void lock() ACQUIRE() { AcquireSRWLockExclusive(&lock_); }
  void unlock() RELEASE() { ReleaseSRWLockExclusive(&lock_); }
  SRWLOCK* native() { return &lock_; }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;  // the Windows lock itself
};

// Holds the lock from its construction to its destruction.
class SCOPED_CAPABILITY SrwLockGuard {
 public:
  explicit SrwLockGuard(SrwLock& lock) ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~SrwLockGuard() RELEASE() { lock_.unlock(); }
  SrwLockGuard(const SrwLockGuard&) = delete;
  SrwLockGuard& operator=(const SrwLockGuard&) = delete;

 private:
  SrwLock& lock_;  // the lock held
};
