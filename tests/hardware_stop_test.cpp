// A hardware stop (event 2): the audio thread forgets the buffers, stops the driver and asks the
// host for a reset; also beside a host's own stop.
#include <gtest/gtest.h>

#include <atomic>

#include "device/control_codes.h"
#include "streaming/stream_control.h"
#include "support/process_census.h"
#include "support/streaming_fixture.h"
#include "support/trace_capture.h"
#include "support/trace_hook.h"

namespace {

using HardwareStopTest = StreamingTest;

double nowMs() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return 1000.0 * counter.QuadPart / frequency.QuadPart;
}

std::string endLine() {
  return "End ASIO Audio Thread " +
         std::to_string(
             reinterpret_cast<intptr_t>(StreamControl::instance().audioThread().mmcssHandle())) +
         "!\n";
}

TEST_F(HardwareStopTest, ForgetsTheBuffersStopsAndAsksForOneReset) {
  clock.setStall(true);  // halves on request, so the count is exact however late the thread wakes
  std::atomic<double> resetAt{0};
  host->onResetRequest = [&] { resetAt = nowMs(); };
  TraceCapture trace;
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  const DWORD audioThread = recordedAudioThreadId();
  HANDLE thread = openThread(audioThread);
  for (long n = 0; n < 4; ++n) {
    ASSERT_TRUE(clock.signalEvent(static_cast<int>(n % 2)));
    ASSERT_TRUE(host->waitForSwitches(n + 1));
  }
  const EventReferences events(kernel);
  ASSERT_TRUE(events.complete());
  kernel.clearExchanges();

  const double stoppedAt = nowMs();
  ASSERT_TRUE(clock.signalEvent(2));
  ASSERT_TRUE(host->waitForMessage(kAsioResetRequest));
  ASSERT_EQ(WaitForSingleObject(thread, 2000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(host->switchCount(), 4);
  EXPECT_EQ(host->messageCount(kAsioResetRequest), 1);
  // The audio thread does not sit out a wait for its own end first.
  EXPECT_LT(resetAt - stoppedAt, 500.0);

  std::vector<std::string> expected = audioThreadStartLines();
  expected.insert(expected.end(),
                  {"Hardware Stop! Envent is 2\n", "Hardware stop.\n", "disposeBuffers.\n",
                   "asio stop.\n", "Timer Off ASIOThreadHandle is not NULL!\n",
                   "Timer Off ASIOThreadHandle is not NULL need Close Handle!\n",
                   "Timer Off ASIOThreadHandle Close Handle Success!\n", endLine()});
  EXPECT_EQ(trace.linesOfThread(audioThread), expected);
  EXPECT_EQ(kernel.exchangedCodes(), (std::vector<DWORD>{IOCTL_ASIO_SET_EVENTS, IOCTL_ASIO_STOP}));
  EXPECT_TRUE(kernel.exchanges()[0].input.empty());
  EXPECT_TRUE(events.onlyOursLeft()) << "an event outlived the stop";
  EXPECT_FALSE(clock.holdsEvents());
  EXPECT_EQ(recordedAudioThreadId(), 0u);
  ASIOChannelInfo info = {};
  info.isInput = ASIOTrue;
  info.isActive = 0x7eadbeef;
  ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
  EXPECT_EQ(info.isActive, ASIOFalse) << "the buffers were not forgotten";
  // At most the handle of the object's own latest request; the stop used one of its own.
  EXPECT_LE(kernel.openHandleCount(), 1);

  EXPECT_EQ(driver->start(), ASE_NotPresent) << "createBuffers must come first";
  EXPECT_EQ(host->createBuffers(2, 2, kFrames), ASE_OK);
  EXPECT_EQ(driver->start(), ASE_OK);
  ASSERT_TRUE(clock.signalEvent(0));
  EXPECT_TRUE(host->waitForSwitches(5));
}

TEST_F(HardwareStopTest, WhenNotRunningTheThreadEndsWithoutTheHandler) {
  clock.setStall(true);
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  HANDLE thread = openThread(recordedAudioThreadId());
  TraceCapture trace;
  {
    // Inside stop, once the stream no longer runs and before the thread has ended.
    TraceHook hardwareStop("Timer Off ASIOThreadHandle is not NULL!\n",
                           [&] { clock.signalEvent(2); });
    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(hardwareStop.runs(), 1);
  }
  ASSERT_EQ(WaitForSingleObject(thread, 2000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(trace.count("Hardware stop.\n"), 0);
  EXPECT_EQ(trace.count("Hardware Stop! Envent is 2\n"), 0);
  EXPECT_EQ(host->messageCount(kAsioResetRequest), 0);
  // The callbacks and the buffers are still the host's: start works without createBuffers.
  ASIOChannelInfo info = {};
  info.channel = 1;
  info.isInput = ASIOTrue;
  info.isActive = 0x7eadbeef;
  ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
  EXPECT_EQ(info.isActive, ASIOTrue);
  EXPECT_EQ(driver->start(), ASE_OK);
  EXPECT_EQ(driver->stop(), ASE_OK);
}

// The test keeps a reference of its own to each event and to the thread, and counts the
// handles left on those objects afterwards: a handle closed twice fails or closes some other
// object; one never closed stays counted.
TEST_F(HardwareStopTest, BesideAHostStopEveryHandleIsClosedOnce) {
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);  // the panel link's thread, which outlives stop
  ASSERT_EQ(driver->stop(), ASE_OK);
  // No SCOPED_TRACE below: GoogleTest starts a thread of its own for it on Windows.
  const int threads = countThreads();
  TraceCapture trace;

  for (int round = 0; round < 25; ++round) {
    ASSERT_EQ(createBuffersAndStart(), ASE_OK) << round;
    ASSERT_TRUE(host->waitForSwitches(host->switchCount() + 2)) << round;
    UniqueThread thread(openThread(recordedAudioThreadId()));
    const EventReferences events(kernel);
    ASSERT_TRUE(events.complete()) << round;
    const long resets = host->messageCount(kAsioResetRequest);

    // Both stops run at once: the audio thread's as soon as it wakes, the host's right away.
    ASSERT_TRUE(clock.signalEvent(2));
    EXPECT_EQ(driver->stop(), ASE_OK) << round;
    ASSERT_EQ(WaitForSingleObject(thread.get(), 2000), WAIT_OBJECT_0) << round;

    EXPECT_EQ(handleCountOf(thread.get()), 1) << round;
    EXPECT_TRUE(events.onlyOursLeft()) << round;
    EXPECT_LE(host->messageCount(kAsioResetRequest) - resets, 1) << round;
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
  }
  EXPECT_EQ(trace.count("Timer Off ASIOThreadHandle Close Handle Failed!\n"), 0);
  EXPECT_EQ(kernel.unknownHandleCloses(), 0);
  EXPECT_EQ(kernel.openHandleCount(), 0);
  EXPECT_EQ(countThreads(), threads);
}

}  // namespace
