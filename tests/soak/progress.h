// How far a soak has come, for the one watching it: the host operations made and the faults
// injected so far, counted as they happen by the random hosts, the cycle tests and the fault
// injector (relaxed atomics, from any host thread), and printed by ProgressReporter's thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "common/handles.h"

namespace soak_progress {

void countOperation();
void countFault();
// What the run does now: a text that lives as long as the process ("random hosts").
void setPhase(const char* phase);

}  // namespace soak_progress

// A thread that prints "[ soak ] progress: ..." (the time since it began, the operations, the
// faults injected, the phase) every intervalMs to a file descriptor of its own: the suite gives
// it a duplicate of the standard output as it was before the soak pointed that at NUL. Ends at
// destruction, within a moment (its wait is on its stop event), and closes the descriptor.
class ProgressReporter {
 public:
  ProgressReporter(int output, DWORD intervalMs);
  ~ProgressReporter();
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  // 10 s to a console, where someone watches; a minute into a pipe or a file, a log.
  static DWORD intervalFor(int output);

 private:
  void run();

  int output_;  // owned
  DWORD intervalMs_;
  ULONGLONG beganMs_;
  UniqueEvent stop_;
  std::thread thread_;  // last: it starts once the rest is in place
};
