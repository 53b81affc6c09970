// timerOn and timerOff, and the bookkeeping that keeps the process to one audio thread.
#include "streaming/audio_thread.h"

#include "common/trace.h"
#include "streaming/stream_owner.h"

std::atomic<AsioQuorvex*> audioThreadDriver{nullptr};
SharedThread ASIOThreadHandle;
AudioThreadStop audioThreadStop;
std::atomic<HANDLE> mmcssHandle{nullptr};
std::atomic<DWORD> mmcssTaskIndex{0};
std::atomic<uint32_t> audioThreadWaits{0};

namespace {

constexpr DWORD kTimerOffWaitMs = 1000;
// A leaving thread has only its last steps to take; the same bound as timerOff's.
constexpr DWORD kLeavingThreadWaitMs = 1000;
// The thread leaves its wait within microseconds of being woken; this bounds a thread held off
// the processor.
constexpr DWORD kLeaveWaitBoundMs = 100;

// The latest audio thread, until a host thread has seen it end. Only host threads close it; the
// audio thread never does, so a host thread waiting on it never sees it closed under the wait.
SharedThread runningAudioThread;

// Written only on the audio thread (a destructor running there), read only there.
std::atomic<unsigned> audioThreadReleases{0};

bool hasEnded(HANDLE thread) { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }

// Closes both handles of an audio thread that has ended; on a host thread only.
void releaseEndedAudioThread() REQUIRES(streamControl) {
  HANDLE thread = runningAudioThread.get();
  if (!thread || !hasEnded(thread)) return;
  runningAudioThread.close();
  // Only the latest thread is ever recorded, so a recorded handle belongs to the one that ended.
  ASIOThreadHandle.close();
}

HANDLE duplicateThreadHandle(HANDLE thread) {
  HANDLE duplicate = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &duplicate, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return duplicate;
}

void createAudioThread() REQUIRES(streamControl) {
  audioThreadStop.reset();
  DWORD threadId = 0;
  UniqueThread thread(CreateThread(nullptr, 0, asioAudioThread, nullptr, 0, &threadId));
  if (thread) runningAudioThread.reset(duplicateThreadHandle(thread.get()));
  ASIOThreadHandle.reset(thread.release());
  audioTraceMessage("ASIOThreadHandle Created ID is %d!\n", static_cast<int>(threadId));
}

// A thread on its way out is given its last steps before its successor starts, so the process
// keeps to one audio thread; one that does not end in time is left to them (it touches no driver
// object any more).
void waitForLeavingThread() REQUIRES(streamControl) {
  HANDLE thread = runningAudioThread.get();
  if (!thread) return;
  switch (WaitForSingleObject(thread, kLeavingThreadWaitMs)) {
    case WAIT_OBJECT_0:
      releaseEndedAudioThread();
      return;
    case WAIT_TIMEOUT:
    default:
      // Its handles go; nobody waits for it any more.
      runningAudioThread.close();
      ASIOThreadHandle.close();
      return;
  }
}

}  // namespace

void AudioThreadStop::ask() {
  uint32_t word = word_.load();
  while ((word & kStateMask) == kServe &&
         !word_.compare_exchange_weak(word, (word & ~kStateMask) | kStop)) {}
}

bool AudioThreadStop::serveOn() {
  uint32_t word = word_.load();
  for (;;) {
    if ((word & kStateMask) == kLeaving) return false;
    if (word_.compare_exchange_weak(word, ((word & ~kStateMask) + kOneTimerOn) | kServe)) {
      return true;
    }
  }
}

void AudioThreadStop::reset() { word_.store((word_.load() & ~kStateMask) + kOneTimerOn); }

bool AudioThreadStop::leaveAfterPass(Look looked, bool leaving) {
  uint32_t word = word_.load();
  for (;;) {
    const bool asked = (word & kStateMask) == kStop;
    const bool nothingSince = (word & ~kStateMask) == (looked & ~kStateMask);
    if (!asked && !(leaving && nothingSince)) return false;
    if (word_.compare_exchange_weak(word, (word & ~kStateMask) | kLeaving)) return true;
  }
}

void timerOn(AsioQuorvex* driver) {
  audioThreadDriver = driver;
  const bool onItself = onAudioThread();
  if (!onItself) releaseEndedAudioThread();

  if (!runningAudioThread.holds()) {
    createAudioThread();
  } else {
    audioTraceMessage("ASIOThreadHandle is not NULL!\n");
    // A thread that serves on reads the new driver object and its events at its next pass. One
    // on its way out (it saw the stream stopped, or handled a hardware stop, and no timerOn came
    // meanwhile) is replaced; on itself the thread is inside a callback, never on its way out.
    if (!audioThreadStop.serveOn()) {
      waitForLeavingThread();
      createAudioThread();
    } else if (!ASIOThreadHandle.holds()) {
      // Its recorded handle went in a timerOff that could not wait for it; record it again, so
      // that the next timerOff ends it.
      ASIOThreadHandle.reset(duplicateThreadHandle(runningAudioThread.get()));
    }
  }
  audioTraceMessage("Timer On Func!\n");
}

UniqueThread askAudioThreadToEnd(HANDLE wake) {
  audioThreadStop.ask();
  // Wakes the thread at once, however silent the hardware, now that it finds the request.
  if (wake) SetEvent(wake);
  // Taken first, so that a timerOff running at the same time on the other thread (a host stop
  // beside a hardware stop) finds none: the handle is closed once and never under a wait.
  UniqueThread thread = ASIOThreadHandle.take();
  audioTraceMessage(thread ? "Timer Off ASIOThreadHandle is not NULL!\n"
                           : "Timer Off ASIOThreadHandle is NULL!\n");
  return thread;
}

void awaitAudioThreadEnd(UniqueThread thread) {
  const bool onItself = onAudioThread();
  if (!thread) {
    // A thread whose recorded handle has gone already (it closed it while handling a hardware
    // stop) may still be on its way out; it is given the same time to end.
    if (!onItself && runningAudioThread.holds()) {
      WaitForSingleObject(runningAudioThread.get(), kTimerOffWaitMs);
    }
    return;
  }
  // The result does not matter: the handle goes either way, and the second handle still tells
  // whether the thread runs.
  if (!onItself) WaitForSingleObject(thread.get(), kTimerOffWaitMs);
  audioTraceMessage("Timer Off ASIOThreadHandle is not NULL need Close Handle!\n");
  if (thread.reset()) {
    audioTraceMessage("Timer Off ASIOThreadHandle Close Handle Success!\n");
  } else {
    audioTraceMessage("Timer Off ASIOThreadHandle Close Handle Failed!\n");
  }
}

void waitUntilAudioThreadLeftItsWait() {
  if (onAudioThread()) return;
  // A wait that began after the events were replaced uses the replacements.
  const uint32_t waits = audioThreadWaits;
  if (waits % 2 == 0) return;
  const DWORD begin = GetTickCount();
  while (audioThreadWaits == waits && GetTickCount() - begin < kLeaveWaitBoundMs) Sleep(0);
}

void detachAudioThread(const AsioQuorvex* driver) {
  if (onAudioThread()) {
    audioThreadReleases.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // A thread that serves another object (the host switched devices) has left this one.
  if (audioThreadDriver != driver) return;
  // stop has told the thread to end. Whichever object it served last, it may still be inside a
  // host callback that returns into this one, so it is waited for as long as it takes.
  if (HANDLE thread = runningAudioThread.get()) WaitForSingleObject(thread, INFINITE);
  StreamControlScope control;
  releaseEndedAudioThread();
}

void releaseEndedAudioThreadHandles() {
  if (!onAudioThread()) releaseEndedAudioThread();
}

unsigned releasesOnAudioThread() { return audioThreadReleases.load(std::memory_order_relaxed); }
