// The panel's reset request runs on the pipe thread, inside the host. While it is there, no host
// call waits for it under a lock, and the pipe thread and the audio thread never wait for each
// other: a restart on the UI thread, or one inline in the handler just as the hardware stops,
// takes what a restart takes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "support/bounded_call.h"
#include "support/host_fixture.h"
#include "support/panel_peers.h"
#include "support/trace_capture.h"

namespace {

constexpr DWORD kHangBoundMs = 2500;

class PanelWaitsTest : public HostTest {
 protected:
  // Streams, and connects a panel once the pipe thread waits for one: its reset request follows.
  void streamAndConnectAPanel() {
    ASSERT_EQ(createBuffersAndStart(), ASE_OK);
    ASSERT_TRUE(host->waitForSwitches(4));
    audioThread = host->switchAt(3).threadId;
    ASSERT_TRUE(waitUntil([&] { return trace.count(kPipeWaitingLine) >= 1; }, 3000));
    Sleep(50);  // the line comes just before the thread's connect request
    ASSERT_TRUE(panel.connect());
  }

  TraceCapture trace;
  PanelClient panel;
  std::atomic<DWORD> audioThread{0};
};

// The host's handler hands the reset to its UI thread and waits for it (at most 1 s); the UI
// thread stops and starts the stream.
TEST_F(PanelWaitsTest, AStartDuringThePanelsResetRequestTakesWhatAStartTakes) {
  // A start takes about 27 ms here; the pipe thread's stop wait that it must not sit out is 200.
  constexpr double kStartBoundMs = 150.0;
  UniqueEvent requested = manualEvent();
  UniqueEvent answered = manualEvent();
  std::atomic<bool> handled{false};
  host->onResetRequest = [&] {
    if (handled.exchange(true)) return;
    SetEvent(requested.get());
    WaitForSingleObject(answered.get(), 1000);
  };
  streamAndConnectAPanel();
  ASSERT_EQ(WaitForSingleObject(requested.get(), 3000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the panel's connection made no reset request";

  ASSERT_EQ(driver->stop(), ASE_OK);
  std::atomic<ASIOError> started{-1};
  BoundedCall start([&] {
    started = driver->start();
    SetEvent(answered.get());
  });
  start.awaitOrEndProcess(kHangBoundMs, "start during the panel's reset request");
  EXPECT_EQ(started, ASE_OK);
  EXPECT_LT(start.elapsedMs(), kStartBoundMs)
      << "start took " << start.elapsedMs() << " ms while the pipe thread was in the host";
  EXPECT_EQ(driver->stop(), ASE_OK);
}

// A panel connects just as the hardware stops: the handler on the pipe thread signals the stop
// itself, gives the audio thread a moment to take it, and restarts inline (stop, disposeBuffers,
// createBuffers, start). Neither the handler's stop nor the hardware stop's reset request (on the
// audio thread) waits for the other thread.
TEST_F(PanelWaitsTest, APanelsInlineRestartAsTheHardwareStopsWaitsForNoOtherThread) {
  constexpr double kBoundMs = 500.0;  // the driver's mutual timeouts are 1000 ms each
  UniqueEvent restarted = manualEvent();
  std::atomic<bool> handled{false};
  std::atomic<double> hardwareStoppedAt{0}, stopMs{-1}, hardwareResetAt{0};
  std::atomic<ASIOError> stopResult{-1}, startResult{-1};
  host->onResetRequest = [&] {
    if (GetCurrentThreadId() == audioThread) {
      if (hardwareResetAt == 0) hardwareResetAt = nowMs();
      return;
    }
    if (handled.exchange(true)) return;
    hardwareStoppedAt = nowMs();
    clock.signalEvent(2);
    Sleep(20);  // the audio thread wakes within a millisecond and takes the hardware stop
    const double stopBegan = nowMs();
    stopResult = driver->stop();
    stopMs = nowMs() - stopBegan;
    driver->disposeBuffers();
    if (host->createBuffers(2, 2, kFrames) == ASE_OK) startResult = driver->start();
    SetEvent(restarted.get());
  };
  streamAndConnectAPanel();
  if (WaitForSingleObject(restarted.get(), 5000) != WAIT_OBJECT_0) {
    endProcessAfterHang("the inline restart on the pipe thread did not finish within 5000 ms");
  }
  waitUntil([&] { return hardwareResetAt != 0; }, 2000);

  EXPECT_EQ(stopResult, ASE_OK);
  EXPECT_EQ(startResult, ASE_OK);
  EXPECT_LT(stopMs, kBoundMs) << "the handler's stop took " << stopMs << " ms";
  if (hardwareResetAt != 0) {
    EXPECT_LT(hardwareResetAt - hardwareStoppedAt, kBoundMs)
        << "the hardware stop's reset request came " << hardwareResetAt - hardwareStoppedAt
        << " ms after the stop";
  }
  BoundedCall stop([&] { driver->stop(); });
  stop.awaitOrEndProcess(kHangBoundMs, "the last stop");
}

// A panel that accepts the status connection and never reads (hung, or its UI thread busy): each
// of the three senders gives its record up after the bound and goes on, with a trace line.
TEST_F(PanelWaitsTest, APanelThatDoesNotReadHoldsNoSenderBeyondTheStatusBound) {
  // The record's bound is 200 ms; start does about 30 ms of its own besides.
  constexpr double kSendBoundMs = 700.0;
  const std::string kDroppedLine = "Panel status dropped: the panel did not read it in 200 ms.\n";
  HungPanel panel;
  ASSERT_EQ(host->createBuffers(2, 2, kFrames), ASE_OK);
  IASIO* asio = driver;
  struct Sender {
    const char* name;
    std::function<long()> call;
    long expected;
  } senders[] = {
      {"start", [&] { return asio->start(); }, ASE_OK},
      {"controlPanel", [&] { return asio->controlPanel(); }, ASE_InvalidParameter},
      {"the last Release", [&] { return static_cast<long>(takeDriver()->Release()); }, 0},
  };
  int sent = 0;
  for (const Sender& sender : senders) {
    std::atomic<long> result{-1};
    BoundedCall call([&] { result = sender.call(); });
    call.awaitOrEndProcess(kHangBoundMs, std::string(sender.name) + " beside a hung panel");
    ++sent;
    EXPECT_EQ(result, sender.expected) << sender.name;
    EXPECT_LT(call.elapsedMs(), kSendBoundMs)
        << sender.name << " took " << call.elapsedMs() << " ms beside a panel that does not read";
    EXPECT_EQ(panel.connections(), sent) << sender.name << " opened the panel's pipe";
    EXPECT_EQ(trace.count(kDroppedLine), sent) << sender.name;
  }
}

}  // namespace
