// asioAudioThread: the real-time thread that turns the kernel driver's event signals into buffer
// switches.
#include <windows.h>
#include <avrt.h>

#include "common/module_reference.h"
#include "common/trace.h"
#include "driver/asio_quorvex.h"
#include "streaming/audio_thread.h"
#include "streaming/buffer_switch.h"
#include "streaming/hardware_stop.h"
#include "streaming/process_priority_class.h"

namespace {

constexpr DWORD kEventWaitMs = 500;
constexpr DWORD kIdlePauseMs = 5;
constexpr long kHardwareStopEvent = 2;
constexpr int kWakeUpIndex = 3;  // audioThreadWake, after the three notification events

std::atomic<DWORD> audioThreadId{0};

// True when the process's priority class was raised, to be given back as the thread ends.
bool raisePriorities() {
  const bool raisedClass = raiseProcessPriorityClass();
  if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST)) {
    audioTraceMessage("SetThreadPriority failed: %d\n", static_cast<int>(GetLastError()));
  }
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  if (!SetThreadAffinityMask(GetCurrentThread(),
                             audioThreadAffinityMask(system.dwNumberOfProcessors))) {
    audioTraceMessage("SetThreadAffinityMask failed: %d\n", static_cast<int>(GetLastError()));
  }
  return raisedClass;
}

void joinProAudioTask() {
  DWORD taskIndex = mmcssTaskIndex;
  HANDLE task = AvSetMmThreadCharacteristicsA("Pro Audio", &taskIndex);
  mmcssHandle = task;
  if (task) mmcssTaskIndex = taskIndex;
}

// One pass: a wait on the served driver's events and what the signal asks for. False when the
// pass found the stream stopped or handled a hardware stop: the thread then leaves, unless a
// timerOn came since `looked`, which the pass takes after its wait.
bool servePass(AudioThreadStop::Look& looked) {
  looked = audioThreadStop.look();
  AsioQuorvex* driver = audioThreadDriver;
  if (!driver) {
    Sleep(kIdlePauseMs);
    return true;
  }
  // From before the events are read until the wait returns, so that start knows when it may
  // close the events it replaced.
  audioThreadWaits.fetch_add(1);
  // The hardware finishes the halves in turn, so when a late wake-up finds both signalled, the
  // one due next came first. Wait-any reports the lowest index it finds set: the half due next
  // goes first in the wait, and the halves reach the host in the hardware's order.
  const long next = driver->samplePosition == 0.0 ? 0 : 1 - driver->currentHalf;
  const long eventOfSlot[3] = {next, 1 - next, kHardwareStopEvent};
  HANDLE events[3];
  for (int slot = 0; slot < 3; ++slot) events[slot] = driver->notifyEvents[eventOfSlot[slot]];
  if (!events[0] || !events[1] || !events[2]) {
    audioThreadWaits.fetch_add(1);
    Sleep(kIdlePauseMs);
    return true;
  }

  // The halves and the hardware stop come first: when both are signalled, the wake-up waits.
  const HANDLE wakeUps[4] = {events[0], events[1], events[2], driver->audioThreadWake.get()};
  const DWORD count = wakeUps[kWakeUpIndex] ? 4 : 3;
  const DWORD result = WaitForMultipleObjects(count, wakeUps, FALSE, kEventWaitMs);
  audioThreadWaits.fetch_add(1);
  // What the decision below rests on is read after this.
  looked = audioThreadStop.look();
  driver = audioThreadDriver;
  // stop clears isRunning before it wakes this thread, whatever the wait returned.
  if (!driver->isRunning) return false;
  switch (result) {
    case WAIT_TIMEOUT:
    case WAIT_OBJECT_0 + kWakeUpIndex:  // a wake-up with the stream still running: no half
      return true;
    case WAIT_OBJECT_0:
    case WAIT_OBJECT_0 + 1:
      dispatchBufferSwitch(*driver, eventOfSlot[result - WAIT_OBJECT_0]);
      return true;
    case WAIT_OBJECT_0 + 2:
      audioTraceMessage("Hardware Stop! Envent is %d\n", static_cast<int>(kHardwareStopEvent));
      onHardwareStop(*driver);
      return false;
    default:
      // A failed wait names no buffer half. It can follow a stop that closed the events under
      // the wait; the next pass sees that, and the pause keeps a lasting failure from spinning.
      Sleep(kIdlePauseMs);
      return true;
  }
}

}  // namespace

DWORD_PTR audioThreadAffinityMask(DWORD processorCount) {
  return processorCount < 4 ? (DWORD_PTR{1} << processorCount) - 1 : DWORD_PTR{0xF};
}

bool onAudioThread() { return GetCurrentThreadId() == audioThreadId.load(); }

DWORD WINAPI asioAudioThread(void*) {
  DWORD self = GetCurrentThreadId();
  audioThreadId = self;
  // A host that unloads the DLL as soon as its last object is gone (the object may go inside one
  // of this thread's callbacks) does not pull the code from under the thread's last steps.
  HMODULE module = ModuleReference::toOwnModule().release();
  audioTraceMessage("Start ASIO Audio Thread!\n");
  const bool raisedClass = raisePriorities();
  joinProAudioTask();

  // The request is looked at the end of each pass; a timerOn meanwhile (a host that restarts the
  // stream, even from inside one of this thread's callbacks) keeps the thread serving.
  AudioThreadStop::Look looked = 0;
  for (;;) {
    const bool servesOn = servePass(looked);
    if (audioThreadStop.leaveAfterPass(looked, !servesOn)) break;
  }

  HANDLE task = mmcssHandle;
  if (task) AvRevertMmThreadCharacteristics(task);
  if (raisedClass) restoreProcessPriorityClass();
  audioTraceMessage("End ASIO Audio Thread %d!\n",
                    static_cast<int>(reinterpret_cast<intptr_t>(task)));
  // A later audio thread may already hold the identity; only this thread's own is given up.
  audioThreadId.compare_exchange_strong(self, 0);
  if (module) FreeLibraryAndExitThread(module, 0);
  return 0;
}
