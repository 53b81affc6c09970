// Two driver objects in one process, as hosts make them: a second object probes the device while
// the first streams (a device list, a settings page), or takes the stream over in a device switch
// (the new object is created before the old one is released). The device has one stream, and it
// belongs to the object whose start started it.
#include <gtest/gtest.h>

#include <memory>

#include "support/panel_peers.h"
#include "support/panel_fixture.h"
#include "support/streaming_fixture.h"
#include "support/trace_capture.h"

namespace {

constexpr DWORD kWindowMs = 300;

// The host's switches over a window, against what the hardware's period gives in it.
struct SwitchWindow {
  long counted;
  long nominal;
  bool streaming() const { return counted * 2 >= nominal; }
};

SwitchWindow switchesOver(const StreamingHost& host, long frames) {
  const long before = host.switchCount();
  Sleep(kWindowMs);
  return {host.switchCount() - before, static_cast<long>(kWindowMs * 48000 / (1000 * frames))};
}

std::ostream& operator<<(std::ostream& out, const SwitchWindow& window) {
  return out << window.counted << " switches in " << kWindowMs << " ms, nominal " << window.nominal;
}

class DriverObjectsTest : public StreamingTest {
 protected:
  // A second object, created and initialised as a host does.
  IASIO* createSecondObject() {
    IASIO* second = createDriverObject();
    EXPECT_NE(second, nullptr);
    if (second) {
      EXPECT_EQ(second->init(nullptr), ASIOTrue);
    }
    return second;
  }
};

// A probe: the queries a device list or a settings page makes, with or without the stop and
// disposeBuffers that some hosts send every object before they release it.
class ProbeWhileStreamingTest : public DriverObjectsTest,
                                public ::testing::WithParamInterface<bool> {};

TEST_P(ProbeWhileStreamingTest, LeavesTheStreamAloneAndTellsThePanelNothing) {
  const bool stopsAndDisposes = GetParam();
  PanelServer panel;
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(panel.waitForRecords(1));
  ASSERT_TRUE(host->waitForSwitches(4));

  const int deviceHandles = kernel.openHandleCount();
  IASIO* probe = createSecondObject();
  ASSERT_NE(probe, nullptr);
  long inputs = 0, outputs = 0;
  EXPECT_EQ(probe->getChannels(&inputs, &outputs), ASE_OK);
  long minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
  EXPECT_EQ(probe->getBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
  ASIOSampleRate rate = 0;
  EXPECT_EQ(probe->getSampleRate(&rate), ASE_OK);
  ASIOChannelInfo info = {};
  EXPECT_EQ(probe->getChannelInfo(&info), ASE_OK);
  if (stopsAndDisposes) {
    EXPECT_EQ(probe->stop(), ASE_OK);
    EXPECT_EQ(probe->disposeBuffers(), ASE_OK);
  }
  probe->Release();
  EXPECT_EQ(kernel.openHandleCount(), deviceHandles) << "the probe's device handle outlived it";

  const SwitchWindow window = switchesOver(*host, kFrames);
  EXPECT_TRUE(window.streaming()) << window;
  EXPECT_EQ(host->messageCount(kAsioResetRequest), 0);
  EXPECT_EQ(panel.records().size(), 1u) << "a 'driver gone' record while a driver object lives";

  releaseDriver();
  ASSERT_TRUE(panel.waitForRecords(2));
  EXPECT_EQ(panel.records()[1], statusRecordBytes(kFrames, 1024, 44100, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(QueriesOnly,
                         ProbeWhileStreamingTest,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ThenStopAndDisposeBuffers" : "InitAndQueries";
                         });

// A device switch: stop the old object, create, set up and start the new one, release the old.
TEST_F(DriverObjectsTest, TheNewObjectStreamsOnAfterTheOldOneIsReleased) {
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(4));
  ASSERT_EQ(driver->stop(), ASE_OK);

  IASIO* next = createSecondObject();
  ASSERT_NE(next, nullptr);
  StreamingHost nextHost(next);
  ASSERT_EQ(nextHost.createBuffers(2, 2, kFrames), ASE_OK);
  ASSERT_EQ(next->start(), ASE_OK);
  ASSERT_TRUE(nextHost.waitForSwitches(4));
  releaseDriver();

  const SwitchWindow window = switchesOver(nextHost, kFrames);
  EXPECT_TRUE(window.streaming()) << window;
  EXPECT_EQ(nextHost.messageCount(kAsioResetRequest), 0);
  EXPECT_EQ(next->stop(), ASE_OK);
  next->Release();
}

TEST_F(DriverObjectsTest, AStartBesideAnotherObjectsStreamIsRefused) {
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(4));
  IASIO* second = createSecondObject();
  ASSERT_NE(second, nullptr);
  StreamingHost secondHost(second);
  TraceCapture trace;
  // The second object's buffers would lie over the first's in the shared areas.
  EXPECT_EQ(secondHost.createBuffers(2, 2, kFrames), ASE_HWMalfunction);
  EXPECT_EQ(second->start(), ASE_HWMalfunction);
  const std::vector<std::string> lines = trace.linesOfThread(GetCurrentThreadId());
  EXPECT_GE(indexOfLine(lines, "asio createBuffers refused: another driver object streams.\n"), 0)
      << "no refusal traced";
  EXPECT_GE(indexOfLine(lines, "asio start refused: another driver object streams.\n"), 0)
      << "no refusal traced";
  EXPECT_EQ(indexOfLine(lines, "Timer On Func!\n"), -1) << "the audio thread was taken over";
  const SwitchWindow window = switchesOver(*host, kFrames);
  EXPECT_TRUE(window.streaming()) << window;
  EXPECT_EQ(secondHost.switchCount(), 0);

  second->Release();
  const SwitchWindow afterRelease = switchesOver(*host, kFrames);
  EXPECT_TRUE(afterRelease.streaming()) << afterRelease;
  EXPECT_EQ(host->messageCount(kAsioResetRequest), 0);
}

}  // namespace
