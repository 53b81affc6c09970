#include "streaming/audio_thread.h"

#include <avrt.h>

#include <new>

#include "common/module_reference.h"
#include "common/trace.h"
#include "device/device_discovery.h"
#include "device/kernel_seam.h"
#include "streaming/half_sequence.h"
#include "streaming/host_stream.h"
#include "streaming/process_priority_class.h"

namespace {

constexpr DWORD kEventWaitMs = 500;
constexpr DWORD kIdlePauseMs = 5;
constexpr DWORD kTimerOffWaitMs = 1000;
// A leaving thread has only its last steps to take; the same bound as an ending's.
constexpr DWORD kLeavingThreadWaitMs = 1000;
// The thread leaves its wait within microseconds of being woken; this bounds a thread held off
// the processor.
constexpr DWORD kLeaveWaitBoundMs = 100;
constexpr int kWakeUpIndex = 3;  // the wake-up event, after the three notification events
// A running stream with no half for this long has stalled: the device stopped delivering (a
// pulled cable, a crashed kernel driver, a clock that lost lock). More than 20 periods of the
// longest buffer (2048 frames) at the family's lowest rate (44100 Hz), so no healthy stream
// reaches it.
constexpr DWORD kStallLimitMs = 1000;

// True when the process's priority class was raised, to be given back as the thread ends.
bool raisePriorities() {
  const bool raisedClass = raiseProcessPriorityClass();
  if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST)) {
    audioTraceMessage("SetThreadPriority failed: %d\n", static_cast<int>(GetLastError()));
  }
  // Within the processors the process may use (a container's, or those `start /affinity` or
  // taskset gave it): a mask outside them is refused.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  const DWORD_PTR mask = GetProcessAffinityMask(GetCurrentProcess(), &process, &system)
                             ? audioThreadAffinityMask(process)
                             : 0;
  if (mask && !SetThreadAffinityMask(GetCurrentThread(), mask)) {
    audioTraceMessage("SetThreadAffinityMask failed: %d\n", static_cast<int>(GetLastError()));
  }
  return raisedClass;
}

// True when the device's interface is no longer present (a pulled cable, a removed device), as
// opposed to a device that is there and has stopped delivering. Asked once, at the stall limit.
bool deviceGone() {
  GUID interfaceClass = DeviceInterfaceGuid;
  ULONG length = 0;
  const CONFIGRET result = kernel::getInterfaceListSize(&length, &interfaceClass, nullptr,
                                                        CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
  return result != CR_SUCCESS || length <= 1;
}

// Ticks from `since` to `now`; none when `now` reads earlier, as another processor's counter may
// by a few ticks.
uint64_t ticksSince(uint64_t since, uint64_t now) { return now > since ? now - since : 0; }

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

DWORD_PTR audioThreadAffinityMask(DWORD_PTR processMask) {
  DWORD_PTR mask = 0;
  int kept = 0;
  for (DWORD_PTR rest = processMask; rest != 0 && kept < 4; rest &= rest - 1, ++kept) {
    mask |= rest & (~rest + 1);  // the lowest processor left
  }
  return mask;
}

namespace {

// What a new audio thread is started with: the driver's thread object and the reference to the
// DLL that the thread gives up as it leaves, taken before the thread exists, so that a thread not
// yet scheduled when its last driver object goes still finds the code mapped.
struct ThreadStart {
  AudioThread* thread;
  HMODULE module;
};

}  // namespace

void AudioThread::createThread() {
  audioThreadStop.reset();
  DWORD threadId = 0;
  UniqueThread thread;
  if (auto* start =
          new (std::nothrow) ThreadStart{this, ModuleReference::toOwnModule().release()}) {
    thread.reset(CreateThread(nullptr, 0, routine, start, 0, &threadId));
    if (!thread) {
      if (start->module) FreeLibrary(start->module);
      delete start;
    }
  }
  if (thread) runningAudioThread.reset(duplicateHandle(thread.get()));
  ASIOThreadHandle.reset(thread.release());
  audioTraceMessage("ASIOThreadHandle Created ID is %d!\n", static_cast<int>(threadId));
}

void AudioThread::releaseEndedHandles() {
  if (onAudioThread()) return;
  HANDLE thread = runningAudioThread.get();
  if (!thread || !hasEnded(thread)) return;
  runningAudioThread.close();
  // Only the latest thread is ever recorded, so a recorded handle belongs to the one that ended.
  ASIOThreadHandle.close();
}

UniqueThread AudioThread::handOver(HostStream& stream) {
  // Until the device's start is marked: a stream it serves is timed from here.
  handedAt_ = tickClock_.now();
  stream.addRef();
  // One never taken up (the thread had not come round to it) is replaced here.
  if (HostStream* untaken = audioThreadDriver.exchange(&stream)) untaken->release();
  releaseEndedHandles();

  // The trace keeps the original driver's words for the start of its timer, as hosts' logs read.
  if (!runningAudioThread.holds()) {
    createThread();
    audioTraceMessage("Timer On Func!\n");
    return {};
  }
  audioTraceMessage("ASIOThreadHandle is not NULL!\n");
  // A thread that serves on takes the new stream and its events at its next pass. One on its way
  // out (it saw the stream stopped, or handled a hardware stop, and no start came meanwhile) is
  // given its last steps before its successor starts, so the process keeps to one audio thread;
  // on itself the thread is inside a callback, never on its way out.
  if (!audioThreadStop.serveOn()) return UniqueThread(duplicateHandle(runningAudioThread.get()));
  // Its recorded handle went in a stop that could not wait for it; record it again, so that the
  // next stop ends it.
  if (!ASIOThreadHandle.holds()) {
    ASIOThreadHandle.reset(duplicateHandle(runningAudioThread.get()));
  }
  audioTraceMessage("Timer On Func!\n");
  return {};
}

void AudioThread::awaitLeaving(HANDLE leaving) {
  // A wait that fails or times out leaves the thread to its last steps: it serves nothing any
  // more.
  if (leaving) WaitForSingleObject(leaving, kLeavingThreadWaitMs);
}

void AudioThread::startSuccessor(HANDLE leaving) {
  const HANDLE running = runningAudioThread.get();
  // A thread another start made meanwhile serves on; a leaving one that did not end in time is
  // left to its last steps, and nobody waits for it any more.
  if (running && (!leaving || GetThreadId(running) != GetThreadId(leaving))) return;
  runningAudioThread.close();
  ASIOThreadHandle.close();
  createThread();
  audioTraceMessage("Timer On Func!\n");
}

AudioThread::Ending AudioThread::askToEnd(HANDLE wake) {
  audioThreadStop.ask();
  // Wakes the thread at once, however silent the hardware, now that it finds the request.
  if (wake) SetEvent(wake);
  // Taken first, so that an ending running at the same time on the other thread (a host stop
  // beside a hardware stop) finds none: the recorded handle is closed once. A thread whose
  // recorded handle went already (a stop that could not wait for it) may still be on its way
  // out: the wait gets a handle of its own to it, taken here under the lock, where every slot
  // of the thread is emptied.
  // The trace keeps the original driver's words for the ending of its timer.
  Ending ending;
  ending.recorded = ASIOThreadHandle.take();
  if (!ending.recorded) ending.running.reset(duplicateHandle(runningAudioThread.get()));
  audioTraceMessage(ending.recorded ? "Timer Off ASIOThreadHandle is not NULL!\n"
                                    : "Timer Off ASIOThreadHandle is NULL!\n");
  return ending;
}

bool AudioThread::serves(const HostStream& stream) const {
  return ASIOThreadHandle.holds() &&
         (audioThreadDriver.load() == &stream || served_.load() == &stream);
}

void AudioThread::forget(HostStream& stream) {
  HostStream* expected = &stream;
  if (audioThreadDriver.compare_exchange_strong(expected, nullptr)) stream.release();
}

DWORD AudioThread::recordedThreadId() const {
  HANDLE thread = ASIOThreadHandle.get();
  return thread ? GetThreadId(thread) : 0;
}

bool AudioThread::awaitEnd(Ending ending, HANDLE takenOver) {
  const HANDLE thread = ending.recorded ? ending.recorded.get() : ending.running.get();
  bool ended = false;
  // Not on the audio thread itself, which cannot see itself end.
  if (!onAudioThread() && thread) {
    const HANDLE ends[2] = {thread, takenOver};
    switch (WaitForMultipleObjects(takenOver ? 2 : 1, ends, FALSE, kTimerOffWaitMs)) {
      case WAIT_OBJECT_0:
        ended = true;
        break;
      case WAIT_OBJECT_0 + 1:  // a start took the stream over: the thread serves on
      case WAIT_TIMEOUT:       // inside a host callback longer than the bound
      default:                 // a failed wait tells nothing: the thread counts as running
        break;
    }
  }
  if (!ending.recorded) return ended;
  // The trace keeps the original driver's words for the ending of the timer.
  audioTraceMessage("Timer Off ASIOThreadHandle is not NULL need Close Handle!\n");
  if (ending.recorded.reset()) {
    audioTraceMessage("Timer Off ASIOThreadHandle Close Handle Success!\n");
  } else {
    audioTraceMessage("Timer Off ASIOThreadHandle Close Handle Failed!\n");
  }
  return ended;
}

uint32_t AudioThread::waitMark() const { return audioThreadWaits.load(); }

bool AudioThread::leftWaitSince(uint32_t mark) const {
  // Even: the thread was between waits, and its next one reads the handles published before the
  // mark. Odd: it was inside a wait that may use the old handles, until the count moves on.
  return mark % 2 == 0 || audioThreadWaits.load() != mark;
}

bool AudioThread::awaitLeftWaitSince(uint32_t mark) const {
  if (onAudioThread()) return true;  // inside a callback: between its waits
  const DWORD begin = GetTickCount();
  while (!leftWaitSince(mark)) {
    if (GetTickCount() - begin >= kLeaveWaitBoundMs) return false;
    Sleep(0);
  }
  return true;
}

void AudioThread::serveSignal(HostStream& stream, long signalled, HANDLE other, Serving& serving) {
  const uint64_t now = tickClock_.now();
  const double rate = stream.deviceRate();
  const double periodTicks =
      rate > 0 ? static_cast<double>(stream.frames()) / rate * tickClock_.ticksPerSecond() : 0.0;
  const double at = static_cast<double>(now);
  // A start since the latest switch counts from its first half: from the start handed over, or
  // when a restart of the stream has yet to be handed over (its halves are counted from its
  // first switch on), from now.
  if (stream.clock().atStart()) {
    serving.timeline.restart(audioThreadDriver.load() ? at : static_cast<double>(handedAt_.load()));
  }
  // Only a late wake-up looks at the other event: it may hold a half too.
  const bool otherSignalled =
      !serving.timeline.awaitsFirst() &&
      serving.timeline.periodsSinceLatest(at, periodTicks) > kLateAfterPeriods &&
      WaitForSingleObject(other, 0) == WAIT_OBJECT_0;
  const HalfDecision decision =
      serving.timeline.onWake(signalled, otherSignalled, at, periodTicks, serving.stallReported);
  if (!decision.deliver) return;
  serving.lastSwitchTick = now;
  serving.stallReported = false;
  stream.serveHalf(decision.half, decision.lost, audioThreadId.load(std::memory_order_relaxed));
}

void AudioThread::checkForStall(HostStream& stream, Serving& serving) {
  if (serving.stallReported) return;
  const double silentMs =
      static_cast<double>(ticksSince(serving.lastSwitchTick, tickClock_.now())) * 1000.0 /
      tickClock_.ticksPerSecond();
  if (silentMs <= kStallLimitMs) return;
  serving.stallReported = true;
  if (deviceGone()) {
    audioTraceMessage("Hardware vanished! The device is gone.\n");
  } else {
    audioTraceMessage("Hardware stall! No buffer half for %d ms\n", static_cast<int>(silentMs));
  }
  stream.askHostForReset(audioThreadId.load(std::memory_order_relaxed));
}

bool AudioThread::servePass(AudioThreadStop::Look& looked, Serving& serving) {
  looked = audioThreadStop.look();
  // A stream handed over since the last pass is served from now on; the one before it is let go
  // here, where nothing of it is in use any more.
  if (HostStream* handed = audioThreadDriver.exchange(nullptr)) {
    if (HostStream* previous = served_.exchange(handed)) previous->release();
    // A start (of this stream or another): its halves are awaited from now.
    serving.startTick = handedAt_.load();
    serving.lastSwitchTick = tickClock_.now();
    serving.stallReported = false;
    serving.timeline.restart(static_cast<double>(serving.startTick));
  }
  HostStream* stream = served_.load();
  if (!stream) {
    Sleep(kIdlePauseMs);
    return true;
  }
  // From before the events are read until the wait returns, so that start knows when it may
  // close the events it replaced.
  audioThreadWaits.fetch_add(1);
  // The hardware finishes the halves in turn, so when a late wake-up finds both signalled, the
  // one due next came first. Wait-any reports the lowest index it finds set: the half due next
  // goes first in the wait, and the halves reach the host in the hardware's order.
  const long next = stream->clock().atStart() ? 0 : 1 - stream->clock().currentHalf();
  const long eventOfSlot[3] = {next, 1 - next, StreamEvents::kHardwareStopEvent};
  HANDLE wakeUps[4];
  for (int slot = 0; slot < 3; ++slot) wakeUps[slot] = stream->notifyEvent(eventOfSlot[slot]);
  if (!wakeUps[0] || !wakeUps[1] || !wakeUps[2]) {
    audioThreadWaits.fetch_add(1);
    // A stream whose events stop closed is over: the thread does not wait for them.
    if (!stream->running()) return false;
    Sleep(kIdlePauseMs);
    return true;
  }
  // The halves and the hardware stop come first: when both are signalled, the wake-up waits.
  wakeUps[kWakeUpIndex] = stream->wakeEvent();
  const DWORD count = wakeUps[kWakeUpIndex] ? 4 : 3;
  const DWORD result = WaitForMultipleObjects(count, wakeUps, FALSE, kEventWaitMs);
  audioThreadWaits.fetch_add(1);
  // What the decision below rests on is read after this.
  looked = audioThreadStop.look();
  // stop clears isRunning before it wakes this thread, whatever the wait returned.
  if (!stream->running()) return false;
  switch (result) {
    case WAIT_TIMEOUT:
      checkForStall(*stream, serving);
      return true;
    case WAIT_OBJECT_0 + kWakeUpIndex:  // a wake-up with the stream still running: no half
      return true;
    case WAIT_OBJECT_0:
    case WAIT_OBJECT_0 + 1: {
      const int slot = static_cast<int>(result - WAIT_OBJECT_0);
      serveSignal(*stream, eventOfSlot[slot], wakeUps[1 - slot], serving);
      return true;
    }
    case WAIT_OBJECT_0 + 2:
      audioTraceMessage("Hardware Stop! Envent is %d\n",
                        static_cast<int>(StreamEvents::kHardwareStopEvent));
      owner_.onHardwareStop(*stream);
      return false;
    default:
      // A failed wait names no buffer half. It can follow a stop that closed the events under
      // the wait; the next pass sees that, and the pause keeps a lasting failure from spinning.
      Sleep(kIdlePauseMs);
      return true;
  }
}

DWORD WINAPI AudioThread::routine(void* start) {
  // A host that unloads the DLL as soon as its last object is gone (the object may go inside one
  // of this thread's callbacks) does not pull the code from under the thread's last steps.
  const ThreadStart given = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  given.thread->run();
  if (given.module) FreeLibraryAndExitThread(given.module, 0);
  return 0;
}

void AudioThread::run() {
  DWORD self = GetCurrentThreadId();
  audioThreadId = self;
  audioTraceMessage("Start ASIO Audio Thread!\n");
  const bool raisedClass = raisePriorities();
  // Each thread leaves its own registration: a successor's is its own.
  DWORD taskIndex = mmcssTaskIndex;
  const HANDLE task = AvSetMmThreadCharacteristicsA("Pro Audio", &taskIndex);
  mmcssHandle_ = task;
  if (task) mmcssTaskIndex = taskIndex;

  // The request is looked at the end of each pass; a hand-over meanwhile (a host that restarts the
  // stream, even from inside one of this thread's callbacks) keeps the thread serving.
  AudioThreadStop::Look looked = 0;
  Serving serving;
  for (;;) {
    const bool servesOn = servePass(looked, serving);
    if (audioThreadStop.leaveAfterPass(looked, !servesOn)) break;
  }
  // The stream goes with the thread; one handed over since is left for the successor. The events
  // a stop withdrew while this thread could still be waiting on them close now.
  if (HostStream* stream = served_.exchange(nullptr)) {
    owner_.onLeft(*stream);
    stream->release();
  }

  if (task) AvRevertMmThreadCharacteristics(task);
  if (raisedClass) restoreProcessPriorityClass();
  audioTraceMessage("End ASIO Audio Thread %d!\n",
                    static_cast<int>(reinterpret_cast<intptr_t>(task)));
  // A later audio thread may already hold the identity; only this thread's own is given up.
  audioThreadId.compare_exchange_strong(self, 0);
}
