// Makes a crash or a hang of a soak run say which seed it came from. While a guard lives, an
// exception that no one handles, in any thread, prints the seed, the exception and its address
// before the process dies; and a host call that has not returned within the hang limit prints the
// seed and the call, then ends the process with a failure instead of waiting for the test
// runner's time-out.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

class RunGuard {
 public:
  RunGuard(uint32_t seed, DWORD hangLimitMs);
  ~RunGuard();
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  // A host thread's slot: the call it is in and since when. Slots are reused by index.
  static constexpr int kSlots = 6;
  void enter(int slot, const char* call);
  void leave(int slot);

 private:
  static DWORD WINAPI watch(void* guard);

  struct Slot {
    std::atomic<const char*> call{nullptr};
    std::atomic<DWORD> since{0};
  };

  const uint32_t seed_;
  const DWORD hangLimitMs_;
  Slot slots_[kSlots];
  HANDLE stopEvent_ = nullptr;
  HANDLE watcher_ = nullptr;
  LPTOP_LEVEL_EXCEPTION_FILTER previousFilter_ = nullptr;
};
