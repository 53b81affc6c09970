/*
 * Counts operations and faults in process-wide atomics and has a thread write them, with the
 * elapsed time and the phase, at a fixed interval. Counting never waits for that thread: it loads
 * each value on its own, so the figures of one line may be a few operations apart.
 */
#include "soak/progress.h"

#include <io.h>

#include <cstdio>

namespace {

std::atomic<uint64_t> operations{0};
std::atomic<uint64_t> faults{0};
std::atomic<const char*> phase{"starting"};

constexpr DWORD kConsoleIntervalMs = 10000;
constexpr DWORD kPipeIntervalMs = 60000;

}  // namespace

namespace soak_progress {

void countOperation() { operations.fetch_add(1, std::memory_order_relaxed); }
void countFault() { faults.fetch_add(1, std::memory_order_relaxed); }
void setPhase(const char* text) { phase.store(text); }

}  // namespace soak_progress

DWORD ProgressReporter::intervalFor(int output) {
  const bool console =
      output >= 0 &&
      GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(output))) == FILE_TYPE_CHAR;
  return console ? kConsoleIntervalMs : kPipeIntervalMs;
}

ProgressReporter::ProgressReporter(int output, DWORD intervalMs)
    : output_(output),
      intervalMs_(intervalMs),
      beganMs_(GetTickCount64()),
      stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      thread_([this] { run(); }) {}

ProgressReporter::~ProgressReporter() {
  // The event ends the wait without sitting out the interval. The join comes before _close, or the
  // thread could still write to a closed descriptor.
  SetEvent(stop_.get());
  thread_.join();
  if (output_ >= 0) _close(output_);
}

void ProgressReporter::run() {
  // Without a descriptor or an event the thread ends at once, and the destructor's join has
  // nothing to wait for.
  if (output_ < 0 || !stop_) return;
  while (WaitForSingleObject(stop_.get(), intervalMs_) == WAIT_TIMEOUT) {
    char line[256];
    int length = snprintf(
        line, sizeof line, "[ soak ] progress: %.0f s, %llu operations, %llu faults injected; %s\n",
        (GetTickCount64() - beganMs_) / 1000.0, static_cast<unsigned long long>(operations.load()),
        static_cast<unsigned long long>(faults.load()), phase.load());
    if (length > 0) _write(output_, line, static_cast<unsigned>(length));
  }
}
