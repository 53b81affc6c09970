// A lock that holds no kernel object. winpthreads, under std::mutex, creates an event the first
// time a mutex is contended and keeps it for the mutex's life; in the soak suite's long-lived
// objects that would show as a handle the driver never made.
#pragma once

#include <windows.h>

class SlimLock {
 public:
  SlimLock() = default;
  SlimLock(const SlimLock&) = delete;
  SlimLock& operator=(const SlimLock&) = delete;

  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};
