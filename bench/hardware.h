// The simulated hardware as the benchmark drives it: its settings, the record of its signals,
// and the two conditions some control latencies need (a silent device, a hardware stop).
#pragma once

#include <cstdint>

namespace bench {

// One signal of a notification event: when the hardware set it, and its running number among
// all the signals of events 0 and 1 since the hardware started.
struct SignalStamp {
  int64_t qpc;
  uint64_t number;
};

// The kernel driver's answers: sample rate and channel counts.
void setupHardware(uint32_t sampleRate, int inputs, int outputs);

// The latest signal of event 0 or 1. Safe on any thread, allocates nothing.
SignalStamp latestSignal(int event);

// While silent, the started hardware signals nothing (as a stalled device would).
void setHardwareSilent(bool silent);

// Signals event 2, a hardware stop, now; returns the counter read at that signal.
int64_t signalHardwareStop();

}  // namespace bench
