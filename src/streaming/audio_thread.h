// AudioThread: the process's one audio thread, which waits on the served stream's events and
// turns each signal into a buffer switch, and the timer routines that start and end it.
//
// Life: one object for the process (held by stream control), from the DLL's load to its unload.
// A thread is created by timerOn when none runs and ends when it is asked to (timerOff), when it
// finds its stream stopped, or after it handled a hardware stop, unless a timerOn came since it
// looked. Each thread holds a reference to the DLL until it has left the driver's code, and a
// reference to the stream it serves, so a driver object released while the thread is inside one
// of its callbacks leaves nothing freed under it.
// Threads: timerOn, askToEnd, forget and releaseEndedHandles run under the stream-control lock
// (on a host thread, or on the audio thread inside a callback); awaitEnd runs without it, since it
// waits for a thread that may be inside a host callback that calls start or stop. The thread
// itself takes no lock, allocates nothing and traces nothing while it serves.
//
// Besides the recorded handle ASIOThreadHandle, which timerOff takes and closes (on the audio
// thread itself too, where it cannot wait), the object keeps a second handle to the latest thread
// until a host thread has seen that thread end: it keeps the process to one audio thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "common/handles.h"
#include "streaming/half_sequence.h"
#include "streaming/tick_clock.h"

class HostStream;

// What the audio thread hands on when the kernel driver reports that the hardware stopped.
class HardwareStopHandler {
 public:
  virtual void onHardwareStop(HostStream& stream) = 0;

 protected:
  ~HardwareStopHandler() = default;
};

// The stop request to the audio thread. timerOff asks the thread to end at the end of its pass;
// the thread asks itself when it finds the stream stopped or has handled a hardware stop; timerOn
// tells it to serve on. The request shares one word with a count of timerOn calls, so that the
// thread's own decision and a timerOn that comes while it is being made cannot cross: the thread
// leaves on its own decision only if no timerOn came since it looked, and once it is leaving,
// timerOn sees so and starts a successor instead of counting on it.
class AudioThreadStop {
 public:
  // What the thread looked at: taken before it reads the state its decision rests on.
  using Look = uint32_t;

  // timerOff: the thread ends at the end of its pass, unless a timerOn comes first.
  void ask();
  // timerOn: the thread serves on. False when it is leaving already and needs a successor.
  bool serveOn();
  // A new thread serves.
  void reset();

  // On the audio thread.
  Look look() const { return word_.load(); }
  // After a pass: true when the thread is to leave now (it is then marked as leaving). It leaves
  // when it was asked to, or when it decides to (`leaving`) and no timerOn came since `looked`.
  bool leaveAfterPass(Look looked, bool leaving);

 private:
  static constexpr uint32_t kServe = 0;
  static constexpr uint32_t kStop = 1;
  static constexpr uint32_t kLeaving = 2;
  static constexpr uint32_t kStateMask = 3;
  static constexpr uint32_t kOneTimerOn = 4;

  std::atomic<uint32_t> word_{kServe};  // the state in the low bits, timerOn calls above
};

// The processors the audio thread keeps to: the first four of those the process may use (all of
// them when it may use fewer); 0, no mask to set, when it names none.
DWORD_PTR audioThreadAffinityMask(DWORD_PTR processMask);

class AudioThread {
 public:
  explicit AudioThread(HardwareStopHandler& hardwareStop) : hardwareStop_(hardwareStop) {}
  AudioThread(const AudioThread&) = delete;
  AudioThread& operator=(const AudioThread&) = delete;

  // --- Under the stream-control lock ---
  // Hands `stream` to the audio thread, which serves it from its next pass, and starts the
  // thread unless one serves on.
  void timerOn(HostStream& stream);
  // The first step of timerOff: the thread is told to end at the end of its pass and woken with
  // `wake` (may be null); its recorded handle is taken out for awaitEnd.
  UniqueThread askToEnd(HANDLE wake);
  // True when the thread serves `stream`, or will from its next pass, and a thread is recorded.
  bool serves(const HostStream& stream) const;
  // The stream's driver object goes: nothing hands the stream to a thread any more.
  void forget(HostStream& stream);
  // Closes the handles of a thread that has ended; nothing on the audio thread itself.
  void releaseEndedHandles();
  // After start replaced the events of a thread that serves on and woke it: returns once the
  // thread waits on the replacements or is between waits, so that the replaced events can be
  // closed. Bounded; at once on the audio thread itself.
  void waitUntilLeftItsWait() const;

  // --- Without the lock ---
  // The second step of timerOff: waits up to 1000 ms for the thread to end (not on the audio
  // thread itself, which cannot see itself end), or until `takenOver` is set (a start took the
  // stream over, and the thread serves on), then closes the handle.
  void awaitEnd(UniqueThread thread, HANDLE takenOver);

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

  static DWORD WINAPI routine(void* self);
  void run();
  // One pass: a wait on the served stream's events and what the signal asks for. False when it
  // found the stream stopped or handled a hardware stop.
  bool servePass(AudioThreadStop::Look& looked, Serving& serving);
  // A half's event woke the thread: the half that is due now goes to the host.
  void serveSignal(HostStream& stream, long signalled, HANDLE other, Serving& serving);
  // No half for a while: after the stall limit the host is asked, once, for a reset.
  void checkForStall(HostStream& stream, Serving& serving);
  void createThread();
  void waitForLeavingThread();

  HardwareStopHandler& hardwareStop_;                   // where a hardware stop goes
  TickClock tickClock_;                                 // times the switches, on the thread
  std::atomic<HostStream*> audioThreadDriver{nullptr};  // to be served from the next pass; one
                                                        // reference held, taken by the thread
  std::atomic<HostStream*> served_{nullptr};  // what the thread serves; its reference, the thread's
  std::atomic<uint64_t> handedAt_{0};         // the tick clock at the latest timerOn
  SharedThread ASIOThreadHandle;              // the recorded thread, which timerOff takes
  SharedThread runningAudioThread;            // the latest thread, until seen to end
  AudioThreadStop audioThreadStop;            // the stop request to the thread
  std::atomic<DWORD> audioThreadId{0};        // the thread's identifier while it runs
  std::atomic<uint32_t> audioThreadWaits{0};  // odd while the thread is inside a wait
  std::atomic<HANDLE> mmcssHandle_{nullptr};  // the latest registration, for the end trace
  std::atomic<DWORD> mmcssTaskIndex{0};       // the scheduler's task index, given to every thread
};
