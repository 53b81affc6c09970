// How a stream changes hands between host calls and driver threads: a hardware stop beside a
// host's disposeBuffers, a start over a running stream, a stop overtaken by a start, and a stop
// that cannot reach the device. Streams are judged by the switches the host sees, hangs by a
// bound far above the driver's own waits (at most 1000 ms).
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "support/bounded_call.h"
#include "support/host_fixture.h"
#include "support/trace_capture.h"

namespace {

constexpr DWORD kHangBoundMs = 2500;
constexpr DWORD kWindowMs = 300;

using StreamHandoverTest = HostTest;

// Every call the host has had through its callbacks so far.
long callsSoFar(const StreamingHost& host) {
  long calls = host.switchCount() + host.sampleRateChangeCount();
  for (long selector = 0; selector < 16; ++selector) calls += host.messageCount(selector);
  return calls;
}

// The hardware stops; the host's own thread reacts with disposeBuffers while the audio thread is
// busy with the device on the stop's way (the test holds that device call until disposeBuffers has
// returned, at most 300 ms). Once disposeBuffers has returned, the host frees its callbacks: no
// call may come through them after that.
TEST_F(StreamHandoverTest, NoCallbackAfterDisposeBuffersBesideAHardwareStop) {
  constexpr int kCycles = 3;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    ASSERT_EQ(createBuffersAndStart(), ASE_OK) << "cycle " << cycle;
    ASSERT_TRUE(host->waitForSwitches(host->switchCount() + 4)) << "cycle " << cycle;
    const DWORD audioThread = host->switchAt(host->switchCount() - 1).threadId;

    UniqueEvent deviceCallOnAudioThread = manualEvent();
    UniqueEvent disposed = manualEvent();
    std::atomic<bool> held{false};
    kernel.setArrivalHook([&](DWORD) {
      if (GetCurrentThreadId() != audioThread || held.exchange(true)) return;
      SetEvent(deviceCallOnAudioThread.get());
      WaitForSingleObject(disposed.get(), 300);
    });
    std::atomic<long> callsAtFree{-1};
    std::atomic<double> freedAt{0}, firstLateCallAt{0};
    host->onResetRequest = [&] {
      if (callsAtFree >= 0 && firstLateCallAt == 0) firstLateCallAt = nowMs();
    };

    if (!clock.signalEvent(2)) {
      kernel.setArrivalHook(nullptr);  // it refers to this cycle's events
      FAIL() << "cycle " << cycle << ": the hardware holds no events to signal the stop with";
    }
    // A driver that makes no device call on the audio thread leaves the host to go on at once.
    WaitForSingleObject(deviceCallOnAudioThread.get(), 500);
    BoundedCall dispose([&] {
      driver->disposeBuffers();
      callsAtFree = callsSoFar(*host);
      freedAt = nowMs();
      SetEvent(disposed.get());
    });
    dispose.awaitOrEndProcess(kHangBoundMs, "disposeBuffers after a hardware stop");
    Sleep(200);
    kernel.setArrivalHook(nullptr);
    const long lateCalls = callsSoFar(*host) - callsAtFree;
    EXPECT_EQ(lateCalls, 0) << "cycle " << cycle << ": calls through the callbacks after "
                            << "disposeBuffers returned, the reset request "
                            << (firstLateCallAt > 0 ? firstLateCallAt - freedAt : 0.0)
                            << " ms after; reset requests in all: "
                            << host->messageCount(kAsioResetRequest);
    host->onResetRequest = nullptr;
  }
}

// start over a running stream, 50 times: the audio thread serves on through each, so every
// switch comes from the one thread that made the first. At the smallest buffer size the thread
// looks at the stream's state most often, so a passing stop is seen most readily.
TEST_F(StreamHandoverTest, AStartOverARunningStreamKeepsTheAudioThread) {
  constexpr int kStarts = 50;
  constexpr long kSmallestFrames = 32;
  ASSERT_EQ(createBuffersAndStart(kSmallestFrames), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(10));
  int refused = 0;
  for (int i = 0; i < kStarts; ++i) {
    if (driver->start() != ASE_OK) ++refused;
    ASSERT_TRUE(host->waitForSwitches(host->switchCount() + 2)) << "after start " << i;
  }
  EXPECT_EQ(refused, 0);
  const long switches = host->switchCount();
  long replaced = 0;
  for (long i = 1; i < switches && i < StreamingHost::kCapacity; ++i) {
    if (host->switchAt(i).threadId != host->switchAt(i - 1).threadId) ++replaced;
  }
  EXPECT_EQ(replaced, 0) << "times another thread took over the switches in " << kStarts
                         << " starts over the running stream (" << switches << " switches)";
  EXPECT_EQ(driver->stop(), ASE_OK);
}

// Host thread 1 stops during a long callback; thread 2 starts 2 ms later. The start takes the
// stream over, and the stop returns then instead of waiting out its own timeout.
TEST_F(StreamHandoverTest, AStopOvertakenByAStartReturnsOnceTheStartTookOver) {
  constexpr long kLongSwitch = 10;
  constexpr DWORD kLongMs = 100;
  // The callback, the start and scheduling, with room; the stop's own timeout is 1000 ms.
  constexpr double kStopBoundMs = 500.0;
  UniqueEvent inLongCallback = manualEvent();
  host->onSwitch = [&](long number, long) {
    if (number != kLongSwitch) return;
    SetEvent(inLongCallback.get());
    Sleep(kLongMs);
  };
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_EQ(WaitForSingleObject(inLongCallback.get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));

  std::atomic<ASIOError> stopped{-1}, started{-1};
  BoundedCall stop([&] { stopped = driver->stop(); });
  Sleep(2);
  BoundedCall start([&] { started = driver->start(); });
  start.awaitOrEndProcess(kHangBoundMs, "start beside a stop");
  stop.awaitOrEndProcess(kHangBoundMs, "stop overtaken by a start");
  EXPECT_EQ(stopped, ASE_OK);
  EXPECT_EQ(started, ASE_OK);
  EXPECT_LT(stop.elapsedMs(), kStopBoundMs)
      << "the stop took " << stop.elapsedMs() << " ms; the start came 2 ms after it and took "
      << start.elapsedMs() << " ms; the callback was busy " << kLongMs << " ms";
  const long switches = switchesOver(kWindowMs);
  EXPECT_GE(switches, runningStreamMinimum(kWindowMs))
      << "switches in " << kWindowMs << " ms after the start took over";
  EXPECT_EQ(driver->stop(), ASE_OK);
}

// The device cannot be opened at the moment of stop (a sharing violation), and in one row not
// until the last Release either. stop says so in its trace and answers ASE_OK; the device is
// stopped at the next chance, so that no hardware goes on streaming into events the driver has
// closed once the last Release has returned.
struct UnreachableStop {
  const char* name;
  bool openFailsThroughRelease;
};

void PrintTo(const UnreachableStop& row, std::ostream* out) { *out << row.name; }

class UnreachableStopTest : public HostTest,
                            public ::testing::WithParamInterface<UnreachableStop> {};

TEST_P(UnreachableStopTest, LeavesNoHardwareRunningAfterTheLastRelease) {
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(4));
  {
    TraceCapture trace;
    kernel.failOpen(ERROR_SHARING_VIOLATION);
    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(trace.count("Quorvex Handle is NULL\n"), 1);
  }
  if (!GetParam().openFailsThroughRelease) kernel.failOpen(0);
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  IASIO* asio = takeDriver();
  BoundedCall release([asio] { asio->Release(); });
  release.awaitOrEndProcess(kHangBoundMs, "the last Release");
  kernel.failOpen(0);
  EXPECT_FALSE(clock.ticking()) << "the simulated hardware still signals halves after the last "
                                   "Release";
  EXPECT_FALSE(clock.holdsEvents()) << "the simulated hardware still holds the driver's events "
                                       "after the last Release";
}

INSTANTIATE_TEST_SUITE_P(OpenFailures,
                         UnreachableStopTest,
                         ::testing::Values(UnreachableStop{"OnlyAtStop", false},
                                           UnreachableStop{"FromStopThroughTheLastRelease", true}),
                         [](const ::testing::TestParamInfo<UnreachableStop>& info) {
                           return info.param.name;
                         });

}  // namespace
