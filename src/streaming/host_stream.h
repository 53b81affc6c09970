// HostStream: the stream of one driver object as the audio thread serves it: the host's buffers,
// the sample clock, the notification events, the host's callbacks and the record handed to
// bufferSwitchTimeInfo.
//
// Life: made with its driver object, shared by reference count with the audio thread, which
// holds a reference while it serves the stream (handed over at start, released by the thread
// once it serves another stream or ends). So a driver object released while the audio thread is
// inside one of its callbacks leaves the stream whole until the thread has come back out.
// Threads: the driver object's host threads create and dispose of the buffers, read the position
// and change the rate; stream control (under its lock) restarts the clock, makes and closes the
// events and sets `isRunning`; the audio thread serves halves (serveHalf), reading without locks.
// The time-info record belongs to the audio thread: host threads publish a new rate and change
// flags through atomics, which the thread copies into the record before each call.
// Waits: disposeBuffers and closeForGood, up to 1000 ms (kCallbackReturnWaitMs) for calls in the
// callback gate on other threads (see HostCallbacks); the hardware stop's disposal waits for none.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "common/asio.h"
#include "common/host_callbacks.h"
#include "common/srw_lock.h"
#include "streaming/buffer_set.h"
#include "streaming/sample_clock.h"
#include "streaming/stream_events.h"

class HostStream {
 public:
  // With one reference, the caller's, and a reference of its own to `callbacks`.
  static HostStream* create(HostCallbacks& callbacks);
  void addRef() { references_.fetch_add(1, std::memory_order_relaxed); }
  void release();

  // --- The driver object's host calls ---
  // createBuffers' two steps. The first lays the buffers out and takes the host's callbacks
  // (under stream control's lock, which keeps another object's stream out of the areas); the
  // second asks the host whether it takes time information, with no lock held. `sampleRate` is
  // the rate the time-info record starts with.
  ASIOError layOutBuffers(const SharedMemoryInfo& areas,
                          ASIOBufferInfo* infos,
                          long count,
                          long frames,
                          ASIOCallbacks* callbacks);
  void askHostAboutTimeInfo(double sampleRate);
  // Hands the callbacks back, waiting for the calls `awaiting` names (see
  // HostCallbacks::handBack), and forgets the buffers.
  void disposeBuffers(HostCallbacks::Awaiting awaiting);
  // The destructor: the callbacks go back for good, so that a start or createBuffers beside the
  // destructor finds none and takes none.
  void closeForGood() { callbacks_.closeForGood(kCallbackReturnWaitMs); }
  void readPosition(ASIOSamples* position, ASIOTimeStamp* stamp) const {
    clock_.read(position, stamp);
  }
  // A new rate for the record, with kSampleRateChanged for the next time-info switch.
  void announceRate(double rate);
  // kClockSourceChanged for the next time-info switch.
  void announceClockSourceChange();
  void setTimeCodeRead(bool enabled) { timeCodeReadEnabled = enabled; }
  // The device's rate as a query read it: the time code counts in it, and the buffer period.
  void noteDeviceRate(double rate) {
    timeCodeRate_ = rate;
    deviceRate_ = rate;
  }
  // The device's rate as createBuffers read it: the buffer period, which the audio thread counts
  // the halves in, whether or not the host asked for the rate.
  void notePeriodRate(double rate) { deviceRate_ = rate; }

  bool hasBufferFor(bool isInput, long channel) const {
    return buffers_.hasBufferFor(isInput, channel);
  }
  long frames() const { return buffers_.frames(); }
  bool callbacksHeld() const { return callbacks_.held(); }
  HostCallbacks& callbacks() const { return callbacks_; }
  const SampleClock& clock() const { return clock_; }

  // --- Stream control, under its lock ---
  bool running() const { return isRunning.load(); }
  void setRunning(bool running) { isRunning = running; }
  // start: the clock back to zero and a new set of events; false when an event could not be
  // made (the set is then not given to the kernel driver).
  bool prepareStart();
  StreamEvents& events() { return events_; }

  // createBuffers and disposals so far: a hardware stop forgets only the buffers it found.
  uint32_t buffersGeneration() const { return buffersGeneration_.load(); }
  // The hardware stop's disposal, on the audio thread: the callbacks go back (returned for the
  // call that tells the host) and the buffers are forgotten, unless a createBuffers (on any
  // thread) came since `seen`.
  HostCallbacks::Returned disposeAfterHardwareStop(uint32_t seen);

  // --- The audio thread ---
  // One buffer switch for `half` (0 or 1), after `lostHalves` that no switch handed over, on the
  // audio thread `thread`. Calls nothing unless the stream runs and the host's callbacks are held.
  void serveHalf(long half, uint32_t lostHalves, DWORD thread);
  // Asks the host for a reset (the device stopped delivering), through the gate like every call.
  void askHostForReset(DWORD thread);
  // The rate the device reported last: the buffer period is frames() at this rate.
  double deviceRate() const { return deviceRate_.load(std::memory_order_relaxed); }
  HANDLE notifyEvent(int index) const { return events_.notifyEvent(index); }
  HANDLE wakeEvent() const { return events_.wakeEvent(); }

 private:
  explicit HostStream(HostCallbacks& callbacks);
  ~HostStream();

  void serveWithTimeInfo(HostCallbacks::Call& call, long half);

  HostCallbacks& callbacks_;  // the host's callbacks, one reference held
  // A createBuffers against a hardware stop's disposal; taken before the buffer set's own.
  SrwLock buffersChange_ ACQUIRED_BEFORE(buffers_.lock_);
  std::atomic<uint32_t> buffersGeneration_{0};    // written under buffersChange_
  BufferSet buffers_;                             // the host's buffers in the shared areas
  SampleClock clock_;                             // position, stamp and half of the latest switch
  StreamEvents events_;                           // what the kernel driver signals
  std::atomic<bool> isRunning{false};             // the audio thread serves only while set
  std::atomic<bool> timeInfoEnabled{false};       // the host takes bufferSwitchTimeInfo
  std::atomic<bool> timeCodeReadEnabled{false};   // the record's time code is filled
  std::atomic<bool> prepareRecord_{false};        // createBuffers asked for a fresh record
  std::atomic<double> recordRate_{44100.0};       // the rate the record carries
  std::atomic<double> timeCodeRate_{44100.0};     // the rate the time code is counted in
  std::atomic<double> deviceRate_{44100.0};       // the device's rate, for the buffer period
  std::atomic<unsigned long> pendingChanges_{0};  // change flags for the next time-info switch
  ASIOTime asioTimeRecord = {};                   // written only by the audio thread
  std::atomic<long> references_{1};               // the driver object, and the audio thread
};

static_assert(std::atomic<double>::is_always_lock_free);
