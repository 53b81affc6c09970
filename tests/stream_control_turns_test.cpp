// Stream control's turns, through IASIO: another object's calls go on while a start pauses for
// the kernel driver (no lock is held across the pause), and of two objects that start at the
// same moment exactly one streams, while the refused one restarts nothing of its panel link.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/control_codes.h"
#include "support/bounded_call.h"
#include "support/host_fixture.h"
#include "support/import_patch.h"
#include "support/trace_capture.h"

namespace {

// The start's pause that gives the kernel driver a moment with new events.
constexpr DWORD kHandoverPauseMs = 10;
// Far above what a probe's init and stop take beside a free lock, far below the driver's own
// bounds: a probe that needs longer waits for the start.
constexpr DWORD kProbeBoundMs = 500;

using StreamControlTurnsTest = HostTest;

// The pause of a start on `startingThread` runs `inPause` first, once.
std::atomic<DWORD> startingThread{0};
std::atomic<bool> pauseSeen{false};
void (*inPause)() = nullptr;
using SleepFunction = VOID(WINAPI*)(DWORD);
SleepFunction realSleep = nullptr;

VOID WINAPI sleepWatchingThePause(DWORD ms) {
  if (ms == kHandoverPauseMs && GetCurrentThreadId() == startingThread.load() &&
      !pauseSeen.exchange(true) && inPause) {
    inPause();
  }
  realSleep(ms);
}

IASIO* probe = nullptr;
std::atomic<double> probeTookMs{0};
std::atomic<bool> probeReturnedInPause{false};
std::thread probeCalls;  // joined once the start has returned: it may wait for the start

// A probe's init and stop on a thread of its own, as a host's device-list refresh makes them
// beside the streaming object's start, waited for within the pause.
void probeInitAndStop() {
  probeCalls = std::thread([] {
    const double begin = nowMs();
    probe->init(nullptr);
    probe->stop();
    probeTookMs = nowMs() - begin;
  });
  const double begin = nowMs();
  while (probeTookMs == 0 && nowMs() - begin < kProbeBoundMs) realSleep(1);
  probeReturnedInPause = probeTookMs != 0;
}

TEST_F(StreamControlTurnsTest, AnotherObjectsInitAndStopGoOnWhileAStartPauses) {
  realSleep = reinterpret_cast<SleepFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "Sleep")));
  ASSERT_NE(realSleep, nullptr);
  ImportPatch patch(GetModuleHandleW(nullptr), "KERNEL32.dll", "Sleep",
                    reinterpret_cast<void*>(&sleepWatchingThePause));
  ASSERT_TRUE(patch.applied());
  probe = createDriverObject();
  ASSERT_NE(probe, nullptr);
  ASSERT_EQ(host->createBuffers(2, 2, kFrames), ASE_OK);

  // A first start and a start over the running stream: each pauses.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "a start" : "a start over the running stream");
    pauseSeen = false;
    probeReturnedInPause = false;
    inPause = probeInitAndStop;
    startingThread = GetCurrentThreadId();
    probeTookMs = 0;
    EXPECT_EQ(driver->start(), ASE_OK);
    startingThread = 0;
    inPause = nullptr;
    if (probeCalls.joinable()) probeCalls.join();
    ASSERT_TRUE(pauseSeen) << "the start made no pause of " << kHandoverPauseMs << " ms";
    EXPECT_TRUE(probeReturnedInPause)
        << "the probe's init and stop waited for the start's pause; they took " << probeTookMs
        << " ms";
    printf("the probe's init and stop beside the start: %.1f ms\n", probeTookMs.load());
    const long switches = switchesOver(300);
    EXPECT_GE(switches, runningStreamMinimum(300)) << "the stream after the probe";
  }
  EXPECT_EQ(driver->stop(), ASE_OK);
  probe->Release();
  probe = nullptr;
}

// Two driver objects with buffers each call start at the same moment, on two threads, over and
// over: exactly one streams, and the other's start writes its refusal and nothing more (no pipe
// thread of its panel link is stopped or started).
TEST_F(StreamControlTurnsTest, OfTwoObjectsStartingAtOnceOneStreamsAndTheOtherRestartsNothing) {
  constexpr int kTrials = 6;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    IASIO* other = createDriverObject();
    ASSERT_NE(other, nullptr);
    {
      StreamingHost otherHost(other);
      ASSERT_EQ(host->createBuffers(2, 2, kFrames), ASE_OK);
      ASSERT_EQ(otherHost.createBuffers(2, 2, kFrames), ASE_OK);
      TraceCapture trace;
      UniqueEvent go = manualEvent();
      IASIO* const objects[2] = {driver, other};
      std::atomic<ASIOError> results[2] = {ASE_NotPresent, ASE_NotPresent};
      std::atomic<DWORD> threads[2] = {0, 0};
      std::vector<std::thread> starts;
      for (int i = 0; i < 2; ++i) {
        starts.emplace_back([&, i] {
          threads[i] = GetCurrentThreadId();
          WaitForSingleObject(go.get(), 5000);
          results[i] = objects[i]->start();
        });
      }
      Sleep(20);
      SetEvent(go.get());
      for (std::thread& start : starts) start.join();

      const int winner = results[0] == ASE_OK ? 0 : 1;
      const int loser = 1 - winner;
      EXPECT_EQ(results[winner], ASE_OK);
      EXPECT_EQ(results[loser], ASE_HWMalfunction);
      const std::vector<std::string> refused = {
          "asio start.\n", "asio start refused: another driver object streams.\n"};
      EXPECT_EQ(trace.linesOfThread(threads[loser]), refused)
          << "object " << (loser == 0 ? "A" : "B") << "'s refused start";
      EXPECT_EQ(objects[winner]->stop(), ASE_OK);
      EXPECT_EQ(objects[winner]->disposeBuffers(), ASE_OK);
      EXPECT_EQ(objects[loser]->disposeBuffers(), ASE_OK);
    }
    other->Release();
    if (HasFailure()) break;
  }
}

// The hardware stops, and the host releases the object while the audio thread is on the stop's
// way to the host (the test holds it in the device stop until the Release has begun): the
// destructor hands the callbacks back first, so no reset request reaches the host after it, and
// the Release returns within the driver's bounds.
TEST_F(StreamControlTurnsTest, AReleaseOnTheHardwareStopsWayToTheHostHearsNothingAfter) {
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(host->switchCount() + 4));
  const DWORD audioThread = host->switchAt(host->switchCount() - 1).threadId;
  IASIO* const object = takeDriver();
  TraceCapture trace;

  std::atomic<long> resetsAtRelease{-1};
  std::unique_ptr<BoundedCall> release;
  std::atomic<bool> releaseBegun{false};
  std::atomic<DWORD> releasingThread{0};
  std::atomic<bool> held{false};
  kernel.setArrivalHook([&](DWORD code) {
    if (code != IOCTL_ASIO_STOP || GetCurrentThreadId() != audioThread || held.exchange(true)) {
      return;
    }
    resetsAtRelease = host->messageCount(kAsioResetRequest);
    release = std::make_unique<BoundedCall>([&] {
      releasingThread = GetCurrentThreadId();
      object->Release();
    });
    releaseBegun = true;
    // The destructor's first step follows its first trace line at once.
    const double begin = nowMs();
    while (nowMs() - begin < 500 &&
           (releasingThread == 0 || trace.linesOfThread(releasingThread).empty())) {
      Sleep(1);
    }
    Sleep(20);
  });
  ASSERT_TRUE(clock.signalEvent(2));
  const double signalled = nowMs();
  while (!releaseBegun && nowMs() - signalled < 2000) Sleep(1);
  ASSERT_TRUE(releaseBegun) << "no device stop on the audio thread";
  release->awaitOrEndProcess(2500, "Release during a hardware stop");
  kernel.setArrivalHook(nullptr);
  Sleep(100);
  EXPECT_EQ(host->messageCount(kAsioResetRequest) - resetsAtRelease, 0)
      << "reset requests after Release began";
  EXPECT_LT(release->elapsedMs(), 1500.0);
}

}  // namespace
