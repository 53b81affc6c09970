// What the logged buffer switches say: how long each took to reach the host, how long the
// serving thread spent between its wait and the callback, and whether every half the hardware
// signalled reached the host once and in order. Plain functions over the log, in counter ticks.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

struct SwitchSample {
  int64_t signalQpc;      // when the simulated hardware signalled the event of this half
  int64_t entryQpc;       // when the host's callback was entered
  int64_t waitReturnQpc;  // when the serving thread's wait returned; 0 while not stamped
  uint64_t signalNumber;  // the hardware's running number of that signal
  long half;
};

// Signal to callback entry, per sample, in microseconds; samples whose signal is unknown (0)
// or later than the entry are left out.
std::vector<double> signalToCallbackMicroseconds(const std::vector<SwitchSample>& samples,
                                                 int64_t ticksPerSecond);

// Wait return to callback entry, per stamped sample, in nanoseconds.
std::vector<double> waitToCallbackNanoseconds(const std::vector<SwitchSample>& samples,
                                              int64_t ticksPerSecond);

// For every signal that both logs served (matched by signalNumber), the first log's signal to
// callback time less the second's, in microseconds, in the first log's order. Both sides were
// woken by that same signal, so whatever the machine did to that moment cancels.
std::vector<double> pairedDifferencesMicroseconds(const std::vector<SwitchSample>& first,
                                                  const std::vector<SwitchSample>& second,
                                                  int64_t ticksPerSecond);

struct Continuity {
  int64_t pairs = 0;     // consecutive callbacks compared
  int64_t missed = 0;    // signals between two callbacks that no callback served
  int64_t repeated = 0;  // callbacks that served a signal already served, or an older one
  int64_t late = 0;      // callbacks entered more than one period after their signal
  // Served signals that the hardware itself sent more than one period after their slot on its
  // grid of one period per half (placed by the earliest signal relative to it). A late
  // hardware catches up by signalling halves back to back, and two signals of one auto-reset
  // event that close together are one wake-up: a half missed whoever waits.
  int64_t hardwareLate = 0;
  // Missed halves whose next served signal was itself late on the grid: the hardware, not the
  // thread that waits, fell behind there.
  int64_t missedWhileHardwareLate = 0;
};

// Where halves were missed: at the served signal that ended each gap, how many before it.
struct MissedHalves {
  int64_t signalQpc = 0;  // the signal served after the gap
  int64_t halves = 0;
};
std::vector<MissedHalves> missedHalves(const std::vector<SwitchSample>& samples);

// Consecutive callbacks must serve consecutive signals: a step of 1 in signalNumber. A step of
// 0 or less is a repeated half, a step of k > 1 leaves k - 1 halves missed. The samples come
// from one start of the hardware, so that their signals lie on one grid.
Continuity continuity(const std::vector<SwitchSample>& samples, int64_t periodTicks);

}  // namespace bench
