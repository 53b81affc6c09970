// timerOn and timerOff, and the bookkeeping that keeps the process to one audio thread.
#include "streaming/audio_thread.h"

#include "common/trace.h"

std::atomic<AsioQuorvex*> audioThreadDriver{nullptr};
SharedThread ASIOThreadHandle;
std::atomic<bool> audioThreadStop{false};
std::atomic<HANDLE> mmcssHandle{nullptr};
std::atomic<DWORD> mmcssTaskIndex{0};

namespace {

constexpr DWORD kTimerOnWaitMs = 2000;
constexpr DWORD kTimerOffWaitMs = 1000;

// The latest audio thread, until a host thread has seen it end. Only host threads close it; the
// audio thread never does, so a host thread waiting on it never sees it closed under the wait.
SharedThread runningAudioThread;

// Written only on the audio thread (a destructor running there), read only there.
std::atomic<unsigned> audioThreadReleases{0};

bool hasEnded(HANDLE thread) { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }

// Closes both handles of an audio thread that has ended; on a host thread only.
void releaseEndedAudioThread() {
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

void createAudioThread() {
  // A thread that ended a moment ago may have set the flag on its way out.
  audioThreadStop = false;
  DWORD threadId = 0;
  UniqueThread thread(CreateThread(nullptr, 0, asioAudioThread, nullptr, 0, &threadId));
  if (thread) runningAudioThread.reset(duplicateThreadHandle(thread.get()));
  ASIOThreadHandle.reset(thread.release());
  audioTraceMessage("ASIOThreadHandle Created ID is %d!\n", static_cast<int>(threadId));
}

}  // namespace

void timerOn(AsioQuorvex* driver) {
  audioThreadDriver = driver;
  audioThreadStop = false;
  const bool onItself = onAudioThread();
  if (!onItself) releaseEndedAudioThread();

  if (!runningAudioThread.holds()) {
    createAudioThread();
  } else {
    audioTraceMessage("ASIOThreadHandle is not NULL!\n");
    // A running thread goes on serving and reads the new driver object at its next pass. One on
    // its way out (it saw isRunning clear a moment ago, or handled a hardware stop) ends within
    // the wait and is replaced, so there is never a second thread beside it.
    if (!onItself &&
        WaitForSingleObject(runningAudioThread.get(), kTimerOnWaitMs) == WAIT_OBJECT_0) {
      releaseEndedAudioThread();
      createAudioThread();
    } else if (!ASIOThreadHandle.holds()) {
      // Its recorded handle went in a timerOff that could not wait for it; record it again, so
      // that the next timerOff ends it.
      ASIOThreadHandle.reset(duplicateThreadHandle(runningAudioThread.get()));
    }
  }
  audioTraceMessage("Timer On Func!\n");
}

void timerOff() {
  audioThreadStop = true;
  const bool onItself = onAudioThread();
  // Taken first, so that a timerOff running at the same time on the other thread (a host stop
  // beside a hardware stop) finds none: the handle is closed once and never under a wait.
  UniqueThread thread = ASIOThreadHandle.take();
  if (!thread) {
    audioTraceMessage("Timer Off ASIOThreadHandle is NULL!\n");
    // A thread whose recorded handle has gone already (it closed it while handling a hardware
    // stop) may still be on its way out; it is given the same time to end.
    if (!onItself && runningAudioThread.holds()) {
      WaitForSingleObject(runningAudioThread.get(), kTimerOffWaitMs);
    }
  } else {
    audioTraceMessage("Timer Off ASIOThreadHandle is not NULL!\n");
    // The result does not matter: the handle goes either way, and the second handle still
    // tells whether the thread runs.
    if (!onItself) WaitForSingleObject(thread.get(), kTimerOffWaitMs);
    audioTraceMessage("Timer Off ASIOThreadHandle is not NULL need Close Handle!\n");
    if (thread.reset()) {
      audioTraceMessage("Timer Off ASIOThreadHandle Close Handle Success!\n");
    } else {
      audioTraceMessage("Timer Off ASIOThreadHandle Close Handle Failed!\n");
    }
  }
  if (!onItself) releaseEndedAudioThread();
}

void detachAudioThread() {
  if (onAudioThread()) {
    audioThreadReleases.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // stop has told the thread to end. Whichever object it served last, it may still be inside a
  // host callback that returns into this one, so it is waited for as long as it takes.
  if (HANDLE thread = runningAudioThread.get()) WaitForSingleObject(thread, INFINITE);
  releaseEndedAudioThread();
}

unsigned releasesOnAudioThread() { return audioThreadReleases.load(std::memory_order_relaxed); }
