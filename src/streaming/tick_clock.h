// TickClock: the audio thread's clock for the time since its latest buffer switch, which tells a
// late wake-up and a stalled device.
//
// It reads the processor's own counter (processor_counter.h) where that counter is steady (one
// rate in every power state, on every core): on x86 and x64 the time-stamp counter where the
// processor declares it invariant, on ARM64 the architectural virtual counter (CNTVCT_EL0),
// always; else the performance counter. The processor's counter is one instruction, about 10 ns,
// and no call into the system; the performance counter is a system call, and the first one after
// a wake-up costs most (under Wine 500 to 1200 ns, several times a later one's), in the middle of
// the buffer switch.
//
// Life: one for the process, inside the audio thread object, from the DLL's load to its unload.
// The time-stamp counter's rate is measured against the performance counter from the object's
// making to calibrate(): stream control makes the object before the first start, and every start
// pauses (10 ms) before the audio thread is given its stream, so the span is at least that. The
// architectural counter's rate is stated by the processor (CNTFRQ_EL0) and the performance
// counter's by the system: neither needs calibration.
// Threads: calibrate() runs on a starting host thread without a lock, after the start's pause and
// before the audio thread is handed a stream it times; two at once measure the same rate. Its one
// wait: up to 5 ms, a timer tick at a time, when the span is shorter (the time-stamp counter
// only). now() and ticksPerSecond() run on the audio thread and take no lock and make no system
// call when the processor's counter is read.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

class TickClock {
 public:
  enum class Source { processorCounter, performanceCounter };

  // The processor's counter where it is steady, else the performance counter.
  static Source preferredSource();

  explicit TickClock(Source source = preferredSource());

  // Measures a processor counter's rate that the processor does not state over the span since
  // the object was made, once; later calls, and calls for a known rate, change nothing. A span
  // shorter than the least that gives the rate to a few parts in a hundred thousand (5 ms) is first
  // waited out, a timer tick at a time.
  void calibrate();

  uint64_t now() const;
  // Ticks of now() per second; for the time-stamp counter, 0 until calibrate().
  double ticksPerSecond() const { return ticksPerSecond_.load(std::memory_order_acquire); }

 private:
  // One reading of both counters, taken as close together as the thread is let: the
  // processor's counter on either side of the performance counter.
  struct Reading {
    uint64_t stamp;    // the processor's counter, halfway between its two reads
    LONGLONG counter;  // the performance counter
  };
  static Reading readBoth();

  const Source source_;                    // what now() reads
  LARGE_INTEGER counterFrequency_;         // the performance counter's rate
  Reading made_;                           // both counters when the object was made
  std::atomic<double> ticksPerSecond_{0};  // 0 until calibrated; written once
};
