/*
 * Pairs a process-wide exception filter with a watcher thread that looks at the host threads'
 * slots about four times a second. Host threads publish their current call through enter and
 * leave, using atomics and no lock, and the watcher ends the process when one stays too long.
 */
#include "soak/run_guard.h"

#include <cstdio>

namespace {

// The filter is given no context of its own, so the seed has to be global; a later guard
// overwrites it.
std::atomic<uint32_t> guardedSeed{0};

LONG WINAPI reportCrash(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  fprintf(stderr,
          "soak seed %u: CRASH: exception 0x%08lx at %p in thread %lu "
          "(repeat: QUORVEX_SOAK_SEED=%u)\n",
          static_cast<unsigned>(guardedSeed.load()),
          static_cast<unsigned long>(record->ExceptionCode), record->ExceptionAddress,
          static_cast<unsigned long>(GetCurrentThreadId()),
          static_cast<unsigned>(guardedSeed.load()));
  fflush(stderr);
  return EXCEPTION_EXECUTE_HANDLER;  // the process ends
}

}  // namespace

RunGuard::RunGuard(uint32_t seed, DWORD hangLimitMs) : seed_(seed), hangLimitMs_(hangLimitMs) {
  guardedSeed = seed;
  previousFilter_ = SetUnhandledExceptionFilter(reportCrash);
  stopEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  watcher_ = CreateThread(nullptr, 0, watch, this, 0, nullptr);
}

RunGuard::~RunGuard() {
  // The watcher reads the slots and the event, so it must end before either goes away.
  SetEvent(stopEvent_);
  WaitForSingleObject(watcher_, INFINITE);
  CloseHandle(watcher_);
  CloseHandle(stopEvent_);
  SetUnhandledExceptionFilter(previousFilter_);
}

void RunGuard::enter(int slot, const char* call) {
  // The time goes in before the name: watch skips a nameless slot, and the other order could pair
  // a new call with the previous call's time.
  slots_[slot].since = GetTickCount();
  slots_[slot].call = call;
}

void RunGuard::leave(int slot) { slots_[slot].call = nullptr; }

DWORD WINAPI RunGuard::watch(void* parameter) {
  RunGuard* guard = static_cast<RunGuard*>(parameter);
  for (;;) {
    DWORD waited = WaitForSingleObject(guard->stopEvent_, 250);
    if (waited == WAIT_OBJECT_0) return 0;
    if (waited != WAIT_TIMEOUT) {
      fprintf(stderr, "soak watchdog: wait failed (%lu)\n", GetLastError());
      return 1;
    }
    DWORD now = GetTickCount();
    for (int i = 0; i < kSlots; ++i) {
      const char* call = guard->slots_[i].call;
      if (!call || now - guard->slots_[i].since < guard->hangLimitMs_) continue;
      fprintf(stderr,
              "soak seed %u: HANG: host thread %d has been in %s for over %lu ms "
              "(repeat: QUORVEX_SOAK_SEED=%u)\n",
              static_cast<unsigned>(guard->seed_), i, call,
              static_cast<unsigned long>(guard->hangLimitMs_), static_cast<unsigned>(guard->seed_));
      fflush(stderr);
      // Ends the process without waiting for the stuck thread or flushing stdio, hence the flush
      // above.
      TerminateProcess(GetCurrentProcess(), 3);
    }
  }
}
