// The simulated hardware's clock. The real kernel driver signals the driver's notification
// events as the hardware finishes each buffer half; this one does the same from a timer thread of
// its own: after IOCTL_ASIO_START, event 0, then event 1, alternately, once per buffer period
// (the stream's buffer size, StreamControl::bufferFrames, at the sample rate that
// IOCTL_ASIO_GET_SAMPLE_RATE reports). IOCTL_ASIO_STOP and the clearing IOCTL_ASIO_SET_EVENTS
// silence it. Event 2 reports that the hardware stopped, on request or after a chosen number of
// halves.
//
// It also misbehaves on request, as real hardware and a busy machine do: it holds halves back
// and signals them in a burst, it stalls mid-stream (a clock that lost lock, a crashed kernel
// driver), or the whole device vanishes (a pulled cable); a stalled or vanished device may come
// back a while later. All of it happens on the timer thread, under the clock's lock, and
// allocates nothing there.
//
// The events come as 32-bit handle values of this same process, each made a handle again by sign
// extension (handleFromWire). Like a kernel driver that references the objects, the clock keeps
// duplicates, so the driver closing its handles never leaves the clock signalling a stale handle
// value.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/handles.h"
#include "common/srw_lock.h"

namespace sim {

class SimulatedKernelDriver;

// When the clock last signalled one event: the performance counter read just before its
// SetEvent, and the running number of that signal among all the halves (events 0 and 1) the
// clock has signalled since it was created (event 2 keeps the number of the latest half).
struct SignalStamp {
  int64_t qpc = 0;
  uint64_t number = 0;
};

// A handle of this process from its 32-bit value in IOCTL_ASIO_SET_EVENTS: sign-extended, the
// inverse of truncating a handle (0xFFFFFFFF gives the current-process handle back).
inline HANDLE handleFromWire(uint32_t value) { return LongToHandle(static_cast<LONG>(value)); }

// The converters' fixed delay in whole samples at a rate: 2 ms on the way in and 3 ms on the way
// out, each truncated toward zero as the driver's reported latencies truncate their fixed part.
// Above kHighestDelayRate the delay stays that of kHighestDelayRate.
struct ConverterDelay {
  uint32_t input;
  uint32_t output;
  uint32_t total() const { return input + output; }
};
constexpr uint32_t kHighestDelayRate = 768000;
ConverterDelay converterDelayAt(uint32_t rate);

// How many frames after a host wrote a sample into an output half it reads that sample back on
// the input, through the loopback: the double buffer's two buffers plus the converters.
uint32_t loopbackRoundTripFrames(uint32_t rate, uint32_t bufferFrames);

class HardwareClock {
 public:
  // The clock of the simulated kernel driver, answering its three control codes.
  static HardwareClock& instance();

  // Silent, holding no events, default settings, counts zero; the timer thread has ended.
  void reset();

  // --- Settings: the stall is read at the next IOCTL_ASIO_START, the others at every half ---
  // START is accepted but no half is ever signalled (a hung device); signalEvent still works.
  void setStall(bool stall);
  // After this many halves the hardware stops: event 2 is signalled and the clock falls silent.
  // 0: never.
  void setStopAfterHalves(long halves);
  // Every everyHalves-th half ends a burst: the halves-1 halves before it are held back at their
  // times and signalled with it, in order, within microseconds, as an audio thread that woke
  // late would find them; the schedule goes on from there, so the count of halves stays true
  // after each burst. A burst is at most everyHalves long; 0 (or halves below 2): no bursts.
  void setBurst(long everyHalves, long halves);
  // After this many halves of a START the clock stalls: no half, no hardware stop, and further
  // STARTs are accepted silently until the device comes back (setReturnAfterMs). 0: never.
  void setStallAfterHalves(long halves);
  // After this many halves of a START the device vanishes (SimulatedKernelDriver::vanish): it is
  // gone by the time the clock signals that half, and nothing comes after it. 0: never.
  void setVanishAfterHalves(long halves);
  // A device that stalled or vanished after its halves comes back this long after: a new open
  // and a new START then stream, and counting starts again. 0: it never comes back.
  void setReturnAfterMs(long ms);
  // Each output sample comes back on the input channel of the same number, as through a cable
  // from every output to its input, as a real double-buffered device with converters plays and
  // records: a half the host fills when it is signalled is played the next time the hardware is
  // on that half, the converters delay it by converterDelayAt(rate), and what the hardware
  // records meanwhile reaches the host with the signal of the half it was recorded into. So
  // the host reads each sample back loopbackRoundTripFrames after it wrote it. Before the clock
  // signals a half it moves that half's output through a delay line into the input half; the
  // line starts silent at each START.
  void setLoopback(bool loopback);

  // --- Requests ---
  // Signals one of the held events now, as the hardware would (event 2 also silences the
  // clock). False when no events are held.
  bool signalEvent(int index);
  // Stalls now, as after setStallAfterHalves' halves; back after returnAfterMs (0: never).
  void stallNow(long returnAfterMs);

  // --- Observations ---
  // Halves of that event finished and signalled since the latest reset; those that a late pass
  // of the timer thread found due beside a later one of the same event are counted too, their
  // signals merged into it.
  long signalsSent(int index) const;
  // The halves the timer thread has finished since the latest START, the held-back halves of a
  // burst included. It follows the clock when the thread is held off the processor: it counts
  // every half due when it runs again. Takes no lock and allocates nothing.
  long halvesFinished() const { return halvesByClock_.load(std::memory_order_acquire); }
  // The halves due by the clock since the latest START: those finished, and while halves are
  // still due (the clock neither stopped, stalled, vanished nor was silenced), the count its
  // schedule has reached by now, whether or not its thread has come round to them. The
  // reference for the driver's sample position. Takes no lock and allocates nothing.
  long halvesByItsClock() const;
  bool holdsEvents() const;
  bool ticking() const;          // a timer thread runs and signals halves
  bool hung() const;             // stalled and not back yet: START is accepted and nothing comes
  long burstsSignalled() const;  // bursts of two or more halves since the latest reset
  double periodMs() const;       // of the latest START that started the timer; 0 before any
  // The latest signal of an event. Takes no lock and allocates nothing, so a host callback on
  // the audio thread can read it to time the way from the signal to itself.
  SignalStamp latestSignal(int index) const;

  // --- A second listener, for measurements ---
  // Three more events that the clock signals with the registered ones, at every half and at a
  // hardware stop, each signal stamped for latestTapSignal. The two sets take turns at going
  // first, so neither listener is the one woken second more often. The clock keeps duplicates;
  // null removes the tap. The tap alone starts and keeps nothing going. False when a handle
  // could not be duplicated (the tap is then unchanged).
  bool setTap(const HANDLE* events);
  SignalStamp latestTapSignal(int index) const;

 private:
  struct TimerRun;

  explicit HardwareClock(SimulatedKernelDriver& kernel);
  friend HardwareClock& attachHardwareClock(SimulatedKernelDriver& kernel);
  friend class SimulatedKernelDriver;

  BOOL registerEvents(const void* input, DWORD inputSize);
  BOOL clearEvents();
  BOOL startHardware();
  BOOL stopHardware();

  // Ends the timer thread, if any, and waits for it. Never called with lock_ held, since the
  // thread takes it for every half.
  void silence();
  // The device vanished: silent, and the references to the driver's events dropped, as a
  // kernel driver that lost its device releases them.
  void forgetDevice();
  static DWORD WINAPI timerThread(void* run);
  // The halves due on the timer's schedule up to the `reached`-th since START; false once the
  // clock is to fall silent.
  bool finishScheduledHalves(long reached);
  bool finishScheduledHalvesLocked(long reached);
  // Finishes one half of the schedule, signalled or merged into the next signal of its event;
  // false when the clock then falls silent.
  bool signalScheduledHalfLocked(bool signalled);
  bool heldForBurstLocked() const;
  long halvesBeforeSilenceLocked() const;
  bool hungLocked() const;
  void hangLocked(long returnAfterMs);
  void dropEventsLocked();
  // Signals the event of `index`, or with setEvent false counts a half whose signal merges
  // into the next one of its event.
  void signalLocked(int index, bool setEvent = true);
  void prepareLoopbackLocked(long frames, uint32_t rate, uint32_t channels);
  void loopBackLocked(int half);

  SimulatedKernelDriver& kernel_;
  mutable SrwLock lock_;
  UniqueEvent events_[3];  // duplicates of the driver's events
  long signalsSent_[3] = {};
  std::atomic<int64_t> signalQpc_[3] = {};
  std::atomic<uint64_t> signalNumber_[3] = {};
  UniqueEvent tapEvents_[3];
  std::atomic<int64_t> tapSignalQpc_[3] = {};
  std::atomic<uint64_t> tapSignalNumber_[3] = {};
  uint64_t halvesSignalled_ = 0;  // never reset: numbers stay unique across starts
  bool stall_ = false;
  bool loopback_ = false;
  long loopbackFrames_ = 0;  // the buffer size and channel count of the latest START
  uint32_t loopbackChannels_ = 0;
  uint32_t delayFrames_ = 0;  // the converters' delay at the rate of the latest START
  // Per channel, the latest delayFrames_ output samples, oldest at delayPosition_: allocated at
  // START, so that the signalling path only moves samples.
  std::vector<int32_t> delayLine_;
  uint32_t delayPosition_ = 0;
  long stopAfterHalves_ = 0;
  long burstEvery_ = 0;
  long burstHalves_ = 0;
  long stallAfterHalves_ = 0;
  long vanishAfterHalves_ = 0;
  long returnAfterMs_ = 0;
  long bursts_ = 0;
  bool hung_ = false;
  int64_t hungUntilQpc_ = 0;            // when a hung clock is back; 0: never
  long halvesDue_ = 0;                  // on the schedule, since the latest START
  std::atomic<long> halvesByClock_{0};  // halvesDue_, for readers without the lock
  // The latest START's schedule, for halvesByItsClock: its start, its period in counter ticks,
  // and whether halves are still due on it.
  std::atomic<int64_t> clockStartQpc_{0};
  std::atomic<int64_t> clockPeriodTicks_{0};
  std::atomic<bool> clockRunning_{false};
  long halvesFinished_ = 0;  // of those, signalled
  int nextHalf_ = 0;
  double periodMs_ = 0.0;
  std::unique_ptr<TimerRun> run_;
};

// Binds the clock to the simulated kernel driver (once, when that is created).
HardwareClock& attachHardwareClock(SimulatedKernelDriver& kernel);

}  // namespace sim
