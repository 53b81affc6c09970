// Which host hears a panel's connection when a process holds several driver objects: the process
// has one pipe thread, and it serves the object that streams, or, with none streaming, the one
// that last started or asked for the panel; the destruction of the object it serves hands the
// service on, and that of the last object ends it.
#include <gtest/gtest.h>

#include <memory>

#include "support/bounded_call.h"
#include "support/host_fixture.h"
#include "support/panel_peers.h"
#include "support/trace_capture.h"

namespace {

// Far above the driver's own waits (at most 1000 ms), far below a hang.
constexpr DWORD kHangBoundMs = 2500;
// A panel's connection reaches the host within one pass of the pipe thread.
constexpr DWORD kResetWaitMs = 2000;
// What a reset request that would come has had time for.
constexpr DWORD kQuietMs = 300;

// The fixture's object A, and a second object B with a host of its own.
class PanelServiceTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    b = createDriverObject();
    ASSERT_NE(b, nullptr);
    hostB = std::make_unique<StreamingHost>(b);
    ASSERT_EQ(b->init(nullptr), ASIOTrue);
  }

  void TearDown() override {
    releaseB();
    HostTest::TearDown();
  }

  void releaseB() {
    if (!b) return;
    IASIO* released = b;
    b = nullptr;
    BoundedCall release([released] {
      released->stop();
      released->disposeBuffers();
      released->Release();
    });
    release.awaitOrEndProcess(kHangBoundMs, "B's stop, disposeBuffers and Release");
    hostB.reset();
  }

  // Waits until `count` pipes were created in the test, and the latest thread's connect request
  // is out.
  bool waitForPipe(int count) {
    if (!waitUntil([&] { return trace.count(kPipeWaitingLine) >= count; }, 3000)) return false;
    Sleep(50);  // the line comes just before the thread's connect request
    return true;
  }

  TraceCapture trace;
  IASIO* b = nullptr;
  std::unique_ptr<StreamingHost> hostB;
};

// A started, stopped and stays (with its buffers, or without); B starts. A panel connects: the
// reset request goes to B's host, which streams, and a second panel finds no pipe, as the one
// pipe thread serves one instance.
class ServiceAfterAStopTest : public PanelServiceTest,
                              public ::testing::WithParamInterface<bool> {};

TEST_P(ServiceAfterAStopTest, AStoppedObjectLeavesThePanelToTheOneThatStreams) {
  const bool aDisposes = GetParam();
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(4));
  ASSERT_EQ(driver->stop(), ASE_OK);
  if (aDisposes) {
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
  }
  ASSERT_EQ(hostB->createBuffers(2, 2, kFrames), ASE_OK);
  ASSERT_EQ(b->start(), ASE_OK);
  ASSERT_TRUE(hostB->waitForSwitches(4));
  ASSERT_TRUE(waitForPipe(2));

  PanelClient first, second;
  ASSERT_TRUE(first.connect());
  EXPECT_TRUE(hostB->waitForMessage(kAsioResetRequest, 1, kResetWaitMs))
      << "B streams, and its host heard nothing of the panel";
  EXPECT_FALSE(second.connect(kQuietMs)) << "a second pipe instance: more than one pipe thread";
  Sleep(kQuietMs);
  EXPECT_EQ(host->messageCount(kAsioResetRequest), 0) << "A's stopped host got a reset request";
  EXPECT_EQ(hostB->messageCount(kAsioResetRequest), 1);
}

INSTANTIATE_TEST_SUITE_P(BuffersKeptOrDisposed,
                         ServiceAfterAStopTest,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "BuffersDisposed" : "BuffersKept";
                         });

// B has its buffers; A streams. B's host asks for the panel: the panel's connection still asks
// A's host, whose stream its settings change.
TEST_F(PanelServiceTest, AControlPanelBesideAStreamLeavesThePanelToTheStream) {
  PanelServer panelApplication;
  ASSERT_EQ(hostB->createBuffers(2, 2, kFrames), ASE_OK);
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(4));
  ASSERT_EQ(b->controlPanel(), ASE_OK);
  ASSERT_TRUE(waitForPipe(2));

  PanelClient panel;
  ASSERT_TRUE(panel.connect());
  EXPECT_TRUE(host->waitForMessage(kAsioResetRequest, 1, kResetWaitMs))
      << "A streams, and its host heard nothing of the panel";
  Sleep(kQuietMs);
  EXPECT_EQ(hostB->messageCount(kAsioResetRequest), 0);
  EXPECT_EQ(driver->stop(), ASE_OK);
}

// With no stream, the panel is for the host that asked for it last.
TEST_F(PanelServiceTest, WithNoStreamTheLatestControlPanelTakesThePanel) {
  PanelServer panelApplication;
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_EQ(driver->stop(), ASE_OK);
  ASSERT_EQ(hostB->createBuffers(2, 2, kFrames), ASE_OK);
  ASSERT_EQ(b->controlPanel(), ASE_OK);
  ASSERT_TRUE(waitForPipe(2));

  PanelClient panel;
  ASSERT_TRUE(panel.connect());
  EXPECT_TRUE(hostB->waitForMessage(kAsioResetRequest, 1, kResetWaitMs));
  Sleep(kQuietMs);
  EXPECT_EQ(host->messageCount(kAsioResetRequest), 0);
}

// B started last and is served; its host releases it. A remains, with its buffers: the service
// passes to A without a restart, and B's host, which let go, hears nothing more. A's release
// ends the service: no pipe is left for a panel.
TEST_F(PanelServiceTest, TheServedObjectsDestructionHandsTheServiceOn) {
  ASSERT_EQ(host->createBuffers(2, 2, kFrames), ASE_OK);
  ASSERT_EQ(hostB->createBuffers(2, 2, kFrames), ASE_OK);
  ASSERT_EQ(b->start(), ASE_OK);
  ASSERT_TRUE(waitForPipe(1));
  StreamingHost* releasedHost = hostB.get();
  IASIO* released = b;
  b = nullptr;
  BoundedCall release([released] { released->Release(); });
  release.awaitOrEndProcess(kHangBoundMs, "B's Release");

  PanelClient panel;
  ASSERT_TRUE(panel.connect()) << "no pipe served after B's release";
  EXPECT_TRUE(host->waitForMessage(kAsioResetRequest, 1, kResetWaitMs))
      << "the service did not pass to A";
  EXPECT_EQ(releasedHost->messageCount(kAsioResetRequest), 0) << "B's host had let go";
  EXPECT_EQ(trace.count(kPipeWaitingLine), 1) << "the hand-over restarted the pipe thread";
  panel.close();
  hostB.reset();

  const int exitsBefore = trace.count("pipeReadThead exit.\n");
  BoundedCall releaseA([this] { releaseDriver(); });
  releaseA.awaitOrEndProcess(kHangBoundMs, "A's Release");
  EXPECT_TRUE(waitUntil([&] { return trace.count("pipeReadThead exit.\n") > exitsBefore; }, 2000))
      << "the pipe thread outlived the process's last driver object";
  PanelClient late;
  EXPECT_FALSE(late.connect(kQuietMs)) << "a pipe is served with no driver object left";
}

}  // namespace
