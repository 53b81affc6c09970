// disposeBuffers as hosts use it: on a running stream, and as the point after which the host
// frees its callbacks. Nothing calls the host's callbacks once it has given the buffers back.
#include <gtest/gtest.h>

#include <atomic>

#include "streaming/audio_thread.h"
#include "support/panel_fixture.h"
#include "support/panel_peers.h"
#include "support/streaming_fixture.h"
#include "support/trace_capture.h"

namespace {

using DisposeBuffersTest = StreamingTest;

TEST_F(DisposeBuffersTest, OnARunningStreamStopsItFirst) {
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(4));
  UniqueThread thread(openThread(recordedAudioThreadId()));
  ASSERT_TRUE(thread);

  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0) << "the audio thread runs on";
  EXPECT_FALSE(clock.ticking());
  const long switches = host->switchCount();
  Sleep(50);  // nearly 19 periods
  EXPECT_EQ(host->switchCount(), switches) << "switches after disposeBuffers returned";
}

// What is left of a host's callback record once the host has freed it: any call is counted.
std::atomic<long> callsIntoFreedCallbacks{0};

void freedBufferSwitch(long, ASIOBool) { ++callsIntoFreedCallbacks; }
void freedSampleRateDidChange(ASIOSampleRate) { ++callsIntoFreedCallbacks; }
long freedAsioMessage(long, long, void*, double*) {
  ++callsIntoFreedCallbacks;
  return 0;
}
ASIOTime* freedBufferSwitchTimeInfo(ASIOTime* params, long, ASIOBool) {
  ++callsIntoFreedCallbacks;
  return params;
}

// A host that frees its callbacks after disposeBuffers, then starts without createBuffers, sets
// the device's rate, and meets a panel that connects.
TEST_F(DisposeBuffersTest, ThenTheDriverHoldsNoCallbacksOfTheHost) {
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(4));
  ASSERT_EQ(driver->stop(), ASE_OK);
  ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
  host->callbacks = {freedBufferSwitch, freedSampleRateDidChange, freedAsioMessage,
                     freedBufferSwitchTimeInfo};
  callsIntoFreedCallbacks = 0;

  TraceCapture trace;
  EXPECT_EQ(driver->start(), ASE_NotPresent) << "as before createBuffers";
  EXPECT_FALSE(clock.ticking());
  EXPECT_EQ(driver->setSampleRate(48000.0), ASE_OK);
  PanelClient panel;
  ASSERT_TRUE(waitUntil([&] { return trace.count(kPipeCreatedLine) >= 1; }, 3000));
  Sleep(50);  // the pipe thread has issued its connect request
  ASSERT_TRUE(panel.connect());
  EXPECT_TRUE(waitUntil([&] { return trace.count("Client connected.\n") >= 1; }, 3000));
  Sleep(20);  // a reset request would follow the trace line at once
  EXPECT_EQ(callsIntoFreedCallbacks, 0);
  panel.close();
}

}  // namespace
