// The simulated hardware's clock. The real kernel driver signals the driver's notification
// events as the hardware finishes each buffer half; this one does the same from a timer thread of
// its own: after IOCTL_ASIO_START, event 0, then event 1, alternately, once per buffer period
// (currentBufferFrames frames at the sample rate that IOCTL_ASIO_GET_SAMPLE_RATE reports).
// IOCTL_ASIO_STOP and the clearing IOCTL_ASIO_SET_EVENTS silence it. Event 2 reports that the
// hardware stopped, on request or after a chosen number of halves.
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

class HardwareClock {
 public:
  // The clock of the simulated kernel driver, answering its three control codes.
  static HardwareClock& instance();

  // Silent, holding no events, default settings, counts zero; the timer thread has ended.
  void reset();

  // --- Settings, read at the next IOCTL_ASIO_START ---
  // START is accepted but no half is ever signalled (a hung device); signalEvent still works.
  void setStall(bool stall);
  // After this many halves the hardware stops: event 2 is signalled and the clock falls silent.
  // 0: never.
  void setStopAfterHalves(long halves);
  // Each output half comes back on the input channel of the same number, as through a cable from
  // every output to its input. The hardware plays a half in the period after the host filled it
  // and records the same samples meanwhile, so before the clock signals a half it copies that
  // half from the output area into the input area: the host reads back what it wrote two
  // periods earlier, and the copy never meets the half the host is writing.
  void setLoopback(bool loopback);

  // --- Requests ---
  // Signals one of the held events now, as the hardware would (event 2 also silences the
  // clock). False when no events are held.
  bool signalEvent(int index);

  // --- Observations ---
  long signalsSent(int index) const;
  bool holdsEvents() const;
  bool ticking() const;     // a timer thread runs and signals halves
  double periodMs() const;  // of the latest START that started the timer; 0 before any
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

  BOOL registerEvents(const void* input, DWORD inputSize);
  BOOL clearEvents();
  BOOL startHardware();
  BOOL stopHardware();

  // Ends the timer thread, if any, and waits for it. Never called with lock_ held, since the
  // thread takes it for every half.
  void silence();
  static DWORD WINAPI timerThread(void* run);
  // One finished half on the timer's schedule; false once the clock is to fall silent.
  bool finishScheduledHalf();
  void signalLocked(int index);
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
  long stopAfterHalves_ = 0;
  long halvesFinished_ = 0;  // on the schedule, since the latest START
  int nextHalf_ = 0;
  double periodMs_ = 0.0;
  std::unique_ptr<TimerRun> run_;
};

// Binds the clock to the simulated kernel driver (once, when that is created).
HardwareClock& attachHardwareClock(SimulatedKernelDriver& kernel);

}  // namespace sim
