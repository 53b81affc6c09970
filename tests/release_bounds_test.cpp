// Release of a streaming driver object while one of its threads is inside the host: after a
// hardware stop whose reset request the host answers on the audio thread by restarting, beside a
// plug-in that holds a bufferSwitch, and while the pipe thread's reset request waits for the
// host's UI thread, whose answer is Release. Release returns in bounded time in each, and no
// callback reaches the object once its destructor has begun.
#include <gtest/gtest.h>

#include <atomic>

#include "support/bounded_call.h"
#include "support/host_fixture.h"
#include "support/panel_peers.h"
#include "support/trace_capture.h"

namespace {

// Far above the driver's own waits (at most 1000 ms each, two in a row), far below a hang.
constexpr DWORD kReleaseBoundMs = 2500;
// A host's handler answers a reset request with its restart after this much of its own work, by
// when its other thread, woken by the same request, is inside its own call.
constexpr DWORD kHostAnswerMs = 30;

using ReleaseBoundsTest = HostTest;

// A plug-in holds one bufferSwitch for 3 s; the host's UI thread releases the driver meanwhile.
TEST_F(ReleaseBoundsTest, ReleaseBesideABufferSwitchBusyForThreeSeconds) {
  constexpr long kBusySwitch = 10;
  constexpr DWORD kBusyMs = 3000;
  UniqueEvent busy = manualEvent();
  std::atomic<bool> busyCallbackReturned{false};
  host->onSwitch = [&](long number, long) {
    if (number != kBusySwitch) return;
    SetEvent(busy.get());
    Sleep(kBusyMs);
    busyCallbackReturned = true;
  };
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_EQ(WaitForSingleObject(busy.get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));

  IASIO* asio = takeDriver();
  BoundedCall release([asio] { asio->Release(); });
  const bool inTime = release.returnedWithin(kReleaseBoundMs);
  release.awaitOrEndProcess(kBusyMs + 2000, "Release beside a busy bufferSwitch");
  EXPECT_TRUE(inTime) << "Release took " << release.elapsedMs() << " ms beside a bufferSwitch busy "
                      << kBusyMs << " ms; bound " << kReleaseBoundMs << " ms";
  // The host's callback ends before its host goes away.
  ASSERT_TRUE(waitUntil([&] { return busyCallbackReturned.load(); }, kBusyMs + 2000));
  Sleep(100);
  EXPECT_EQ(host->switchCount(), kBusySwitch + 1)
      << "switches after the busy one, which began before Release";
}

// A panel connects; the host's reset request handler on the pipe thread hands the reset to its
// UI thread and waits for it (giving up after 3 s), and the UI thread's answer is Release.
TEST_F(ReleaseBoundsTest, ReleaseWhileThePipeThreadWaitsInsideTheResetRequest) {
  constexpr DWORD kHostGivesUpMs = 3000;
  TraceCapture trace;
  UniqueEvent requested = manualEvent();
  UniqueEvent released = manualEvent();
  std::atomic<bool> handled{false};
  host->onResetRequest = [&] {
    if (handled.exchange(true)) return;
    SetEvent(requested.get());
    WaitForSingleObject(released.get(), kHostGivesUpMs);
  };
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(4));
  ASSERT_TRUE(waitUntil([&] { return trace.count(kPipeWaitingLine) >= 1; }, 3000));
  Sleep(50);
  PanelClient panel;
  ASSERT_TRUE(panel.connect());
  ASSERT_EQ(WaitForSingleObject(requested.get(), 3000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the panel's connection made no reset request";

  IASIO* asio = takeDriver();
  BoundedCall release([&] {
    asio->Release();
    SetEvent(released.get());
  });
  const bool inTime = release.returnedWithin(kReleaseBoundMs);
  release.awaitOrEndProcess(kHostGivesUpMs + 2000, "Release while the pipe thread is in the host");
  EXPECT_TRUE(inTime) << "Release took " << release.elapsedMs()
                      << " ms while the pipe thread waited for it inside the reset request (the "
                         "host gives up after "
                      << kHostGivesUpMs << " ms); bound " << kReleaseBoundMs << " ms";
}

// The hardware stops; the host restarts inside the reset request on the audio thread, while its
// UI thread releases the driver as soon as the request arrives. Last in the file: a Release that
// never returns ends the process, once the tests before it have reported.
TEST_F(ReleaseBoundsTest, ReleaseBesideARestartInsideTheHardwareStopsResetRequest) {
  clock.setStopAfterHalves(8);
  UniqueEvent resetArrived = manualEvent();
  IASIO* asio = takeDriver();
  host->onResetRequest = [&] {
    clock.setStopAfterHalves(0);  // the restarted stream runs on
    SetEvent(resetArrived.get());
    Sleep(kHostAnswerMs);
    if (host->createBuffers(2, 2, kFrames) == ASE_OK) asio->start();
  };
  ASSERT_EQ(host->createBuffers(2, 2, kFrames), ASE_OK);
  ASSERT_EQ(asio->start(), ASE_OK);
  ASSERT_EQ(WaitForSingleObject(resetArrived.get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "no reset request after the hardware stop";

  const long switchesBefore = host->switchCount();
  BoundedCall release([asio] { asio->Release(); });
  if (!release.returnedWithin(kReleaseBoundMs)) {
    // Nothing wakes the destructor's wait: the process cannot go on.
    endProcessAfterHang("Release did not return within " + std::to_string(kReleaseBoundMs) +
                        " ms; the audio thread called bufferSwitch " +
                        std::to_string(host->switchCount() - switchesBefore) +
                        " times on the object since Release began (0 allowed)");
  }
  Sleep(100);
  EXPECT_EQ(host->switchCount() - switchesBefore, 0)
      << "bufferSwitch calls after Release began; Release took " << release.elapsedMs() << " ms";
}

}  // namespace
