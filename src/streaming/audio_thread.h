// The process's one audio thread and the timer routines that start and end it.
//
// Besides the recorded handle ASIOThreadHandle, which timerOff closes (on the audio thread itself
// too, where it cannot wait), the process keeps a second handle to the latest audio thread until
// a host thread has seen that thread end. That one keeps the process to one audio thread (timerOn
// starts no thread while the previous one still runs), and the destructor waits on it.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "common/handles.h"
#include "streaming/stream_owner.h"

class AsioQuorvex;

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

  std::atomic<uint32_t> word_{kServe};
};

extern std::atomic<AsioQuorvex*> audioThreadDriver;
extern SharedThread ASIOThreadHandle;
extern AudioThreadStop audioThreadStop;
extern std::atomic<HANDLE> mmcssHandle;
extern std::atomic<DWORD> mmcssTaskIndex;

// Records the driver object for the audio thread and starts the thread unless one serves on.
// With the stream-control lock held.
void timerOn(AsioQuorvex* driver) REQUIRES(streamControl);

// timerOff, in two steps, so that a stop holds the stream-control lock for the first and not
// across the wait of the second (the audio thread may be inside a host callback that calls start
// or stop): the first tells the audio thread to end, wakes it with `wake` (an event of the
// driver's that it waits on beside the notification events; may be null) and takes its recorded
// handle; the second waits up to 1000 ms for it (not on the audio thread itself, which cannot
// see itself end) and closes the handle.
UniqueThread askAudioThreadToEnd(HANDLE wake);
void awaitAudioThreadEnd(UniqueThread thread);

// For start, after it replaced the events of a thread that serves on and woke it: returns once
// the thread waits on the replacements or is between waits, so the replaced events can be closed
// without a wait still using their handle values. Bounded; at once on the audio thread itself.
void waitUntilAudioThreadLeftItsWait();

// Odd while the audio thread is inside a wait: from before it reads the events of a pass until the
// wait returns. Moved only by the thread, with plain atomic increments.
extern std::atomic<uint32_t> audioThreadWaits;

// The thread routine; it reads the driver object from audioThreadDriver.
DWORD WINAPI asioAudioThread(void*);

// True on the audio thread: in its own code, or in a host call made inside one of its callbacks.
bool onAudioThread();

// For the destructor: returns once the audio thread can no longer touch the driver object. On a
// host thread that is once the audio thread has ended (stop has told it to), unless the thread
// serves another driver object. On the audio thread itself (the host released the driver inside
// a callback) it returns at once and counts the release, so the thread knows to leave the object
// alone when the callback returns.
void detachAudioThread(const AsioQuorvex* driver);

// Closes the process's handles to an audio thread that has ended; with the stream-control lock
// held, on a host thread (nothing on the audio thread). After a stop, and for DllCanUnloadNow once
// no driver object is left: when the last object was released on the audio thread itself, no
// host thread saw that thread end, and the handles would stay until the next start.
void releaseEndedAudioThreadHandles() REQUIRES(streamControl);

// Driver objects destroyed so far on the audio thread. The thread reads it before and after a
// host callback; when it changed, the callback released the driver, and the thread does not
// touch the object again.
unsigned releasesOnAudioThread();

// The processors the audio thread keeps to: all of them when there are fewer than four, else
// the first four.
DWORD_PTR audioThreadAffinityMask(DWORD processorCount);
