// The simulated hardware as the benchmark drives it: its settings, the record of its signals,
// and the two conditions some control latencies need (a silent device, a hardware stop).
#pragma once

#include <cstdint>

#include "sim/hardware_clock.h"

namespace bench {

using sim::SignalStamp;

// The kernel driver's defaults, with this sample rate and these channel counts; no loopback.
void setupHardware(uint32_t sampleRate, int inputs, int outputs);

// The latest signal of an event. Safe on any thread, takes no lock, allocates nothing.
inline SignalStamp latestSignal(int event) {
  return sim::HardwareClock::instance().latestSignal(event);
}

// The latest signal of an event of the tap, the second listener's set.
inline SignalStamp latestTapSignal(int event) {
  return sim::HardwareClock::instance().latestTapSignal(event);
}

// The halves the hardware's clock has reached since its latest start: the time passed, in
// periods.
inline long hardwareHalvesByItsClock() { return sim::HardwareClock::instance().halvesByItsClock(); }

// Points the hardware's tap at three events of the caller's; null removes it.
bool setHardwareTap(const HANDLE* events);

// While silent, a started device signals nothing (as a hung one would).
void setHardwareSilent(bool silent);

// Signals event 2, a hardware stop, now; returns the counter read at that signal, 0 when the
// hardware held no events.
int64_t signalHardwareStop();

// The simulated kernel driver logs every control exchange; the benchmark makes many thousands.
void forgetExchanges();

}  // namespace bench
