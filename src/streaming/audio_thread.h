// AudioThread: the process's one audio thread, which waits on the served stream's events and
// turns each signal into a buffer switch, and the steps that start and end it.
//
// Life: one object for the process (held by stream control), from the DLL's load to its unload.
// A start's hand-over (handOver) creates a thread when none runs; a thread ends when an ending
// asks it to (askToEnd), when it finds its stream stopped, or after it handled a hardware stop,
// unless a hand-over came since it looked. Each thread holds a reference to the DLL, taken before
// the thread is created and given up as it leaves the driver's code, and a reference to the
// stream it serves, so a driver object released while the thread is inside one of its callbacks
// leaves nothing freed under it.
//
// Threads: handOver, startSuccessor, askToEnd, forget, releaseEndedHandles and the wait marks run
// under the stream-control lock (on a host thread, or on the audio thread inside a callback); the
// waits run without it. The thread itself takes no lock, allocates nothing and traces nothing
// while it serves; as it leaves, it takes the stream-control lock for one turn (onLeft), which
// closes the events a stop withdrew while this thread could still have been waiting on them.
//
// Waits, each without the lock, none on the audio thread for itself:
//  - awaitEnd: up to 1000 ms for the thread to end (it may be inside a host callback that calls
//    start or stop), or until a start takes the stream over;
//  - awaitLeaving: up to 1000 ms for a thread on its way out (its last steps call no host);
//  - awaitLeftWaitSince: up to 100 ms for a woken thread to leave its wait;
//  - calibrateClock: the tick clock's first calibration, up to 5 ms (TickClock).
//
// Handles: the recorded handle ASIOThreadHandle (which an ending takes out and closes) and a
// second handle to the latest thread, kept until a host thread has seen that thread end, which
// keeps the process to one audio thread. Both slots are emptied only under the lock; a wait uses
// a handle of its own, taken out or duplicated under the lock, so no close reaches a handle that
// a wait uses.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "common/handles.h"
#include "streaming/half_sequence.h"
#include "streaming/tick_clock.h"

class HostStream;

// What the audio thread hands on to stream control: the kernel driver reported that the hardware
// stopped; the thread left its last wait on `stream`'s events, and is on its way out.
class AudioThreadOwner {
 public:
  virtual void onHardwareStop(HostStream& stream) = 0;
  virtual void onLeft(HostStream& stream) = 0;

 protected:
  ~AudioThreadOwner() = default;
};

// The stop request to the audio thread. An ending asks the thread to end at the end of its pass;
// the thread asks itself when it finds the stream stopped or has handled a hardware stop; a
// start's hand-over tells it to serve on. The request shares one word with a count of hand-overs,
// so that the thread's own decision and a hand-over that comes while it is being made cannot
// cross: the thread leaves on its own decision only if no hand-over came since it looked, and once
// it is leaving, the hand-over sees so and has a successor started instead of counting on it.
class AudioThreadStop {
 public:
  // What the thread looked at: taken before it reads the state its decision rests on.
  using Look = uint32_t;

  // An ending: the thread ends at the end of its pass, unless a hand-over comes first.
  void ask();
  // A hand-over: the thread serves on. False when it is leaving already and needs a successor.
  bool serveOn();
  // A new thread serves.
  void reset();

  // On the audio thread.
  Look look() const { return word_.load(); }
  // After a pass: true when the thread is to leave now (it is then marked as leaving). It leaves
  // when it was asked to, or when it decides to (`leaving`) and no hand-over came since `looked`.
  bool leaveAfterPass(Look looked, bool leaving);

 private:
  static constexpr uint32_t kServe = 0;
  static constexpr uint32_t kStop = 1;
  static constexpr uint32_t kLeaving = 2;
  static constexpr uint32_t kStateMask = 3;
  static constexpr uint32_t kOneTimerOn = 4;

  std::atomic<uint32_t> word_{kServe};  // the state in the low bits, hand-overs above
};

// The processors the audio thread keeps to: the first four of those the process may use (all of
// them when it may use fewer); 0, no mask to set, when it names none.
DWORD_PTR audioThreadAffinityMask(DWORD_PTR processMask);

class AudioThread {
 public:
  explicit AudioThread(AudioThreadOwner& owner) : owner_(owner) {}
  AudioThread(const AudioThread&) = delete;
  AudioThread& operator=(const AudioThread&) = delete;

  // What an ending waits on: the recorded handle it took, or, when a stop that could not wait
  // took that before, a handle of its own to the latest thread.
  struct Ending {
    UniqueThread recorded;  // the recorded handle, closed (and traced) after the wait
    UniqueThread running;   // the caller's own handle to the latest thread
  };

  // --- Under the stream-control lock ---
  // The start's hand-over: `stream` goes to the audio thread, which serves it from its next
  // pass; a thread is started unless one serves on. A thread on its way out is not replaced
  // here: its handle comes back (the caller's own), for awaitLeaving and startSuccessor.
  UniqueThread handOver(HostStream& stream);
  // After awaitLeaving: the successor of `leaving`, unless another thread runs already.
  void startSuccessor(HANDLE leaving);
  // Just before the device's start, after the hand-over's waits: the stream's first half is
  // timed from here, not from the hand-over, which may have waited up to 1.1 s before it.
  void markDeviceStart() { handedAt_ = tickClock_.now(); }
  // An ending's first step: the thread is told to end at the end of its pass and woken with
  // `wake` (may be null); the handles for awaitEnd are taken out.
  Ending askToEnd(HANDLE wake);
  // True when the thread serves `stream`, or will from its next pass, and a thread is recorded.
  bool serves(const HostStream& stream) const;
  // The stream's driver object goes: nothing hands the stream to a thread any more.
  void forget(HostStream& stream);
  // Closes the handles of a thread that has ended; nothing on the audio thread itself.
  void releaseEndedHandles();
  // The count of the thread's waits, taken after handles it may wait on were replaced or
  // withdrawn; leftWaitSince(mark) is true once no wait can use those handles any more.
  uint32_t waitMark() const;
  bool leftWaitSince(uint32_t mark) const;

  // --- Without the lock ---
  // Before the first hand-over: the tick clock learns its rate (see TickClock::calibrate).
  void calibrateClock() { tickClock_.calibrate(); }
  // Waits up to 1000 ms for a thread on its way out to end (its last steps call no host).
  static void awaitLeaving(HANDLE leaving);
  // An ending's second step: waits up to 1000 ms for the thread to end (not on the audio thread
  // itself, which cannot see itself end), or until `takenOver` is set (a start took the stream
  // over, and the thread serves on); then closes the handles. True when the thread was seen to
  // end.
  bool awaitEnd(Ending ending, HANDLE takenOver);
  // After a start woke a thread that serves on: waits up to 100 ms until leftWaitSince(mark)
  // (at once on the audio thread itself, which is between its waits); its result.
  bool awaitLeftWaitSince(uint32_t mark) const;

  // True on the audio thread: in its own code, or in a host call made inside one of its
  // callbacks.
  bool onAudioThread() const { return GetCurrentThreadId() == audioThreadId.load(); }
  // The recorded thread's identifier; 0 when none is recorded.
  DWORD recordedThreadId() const;
  // The scheduler registration of the latest thread; null when it failed.
  HANDLE mmcssHandle() const { return mmcssHandle_.load(); }

 private:
  // What the thread keeps between passes about the stream it serves.
  struct Serving {
    uint64_t startTick = 0;       // the tick clock when the stream was handed over
    uint64_t lastSwitchTick = 0;  // the tick clock at the latest switch, or when the stream came
    bool stallReported = false;   // the host heard of the current stall
    HalfTimeline timeline;        // the halves counted, and when the latest was finished
  };

  static DWORD WINAPI routine(void* start);
  void run();
  // One pass: a wait on the served stream's events and what the signal asks for. False when it
  // found the stream stopped or handled a hardware stop.
  bool servePass(AudioThreadStop::Look& looked, Serving& serving);
  // A half's event woke the thread: the half that is due now goes to the host.
  void serveSignal(HostStream& stream, long signalled, HANDLE other, Serving& serving);
  // No half for a while: after the stall limit the host is asked, once, for a reset.
  void checkForStall(HostStream& stream, Serving& serving);
  void createThread();

  AudioThreadOwner& owner_;                             // where a hardware stop and the end go
  TickClock tickClock_;                                 // times the switches, on the thread
  std::atomic<HostStream*> audioThreadDriver{nullptr};  // to be served from the next pass; one
                                                        // reference held, taken by the thread
  std::atomic<HostStream*> served_{nullptr};  // what the thread serves; its reference, the thread's
  std::atomic<uint64_t> handedAt_{0};         // the tick clock at the latest hand-over, then
                                              // just before that stream's device start
  SharedThread ASIOThreadHandle;              // the recorded thread, which an ending takes
  SharedThread runningAudioThread;            // the latest thread, until seen to end
  AudioThreadStop audioThreadStop;            // the stop request to the thread
  std::atomic<DWORD> audioThreadId{0};        // the thread's identifier while it runs
  std::atomic<uint32_t> audioThreadWaits{0};  // odd while the thread is inside a wait
  std::atomic<HANDLE> mmcssHandle_{nullptr};  // the latest registration, for the end trace
  std::atomic<DWORD> mmcssTaskIndex{0};       // the scheduler's task index, given to every thread
};
