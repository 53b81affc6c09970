// What the host learns when the device stops delivering: a stall or a vanished device ends in one
// reset request from the audio thread, a late audio thread keeps the timeline true, and a healthy
// stream never raises a false alarm.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>
#include <vector>

#include "device/control_codes.h"
#include "support/streaming_fixture.h"
#include "support/trace_capture.h"

namespace {

constexpr char kStallLine[] = "Hardware stall! No buffer half for ";

class DeviceHealthTest : public StreamingTest {
 protected:
  // When the reset request came, by the test's millisecond clock; 0 before it.
  void recordResetTime() {
    host->onResetRequest = [this] {
      if (resetAt == 0) resetAt = GetTickCount();
    };
  }
  long stallLines(const TraceCapture& trace) const {
    long count = 0;
    for (const std::string& line : trace.lines()) count += line.rfind(kStallLine, 0) == 0;
    return count;
  }
  std::atomic<DWORD> resetAt{0};
};

// The hardware goes silent mid-stream (a cable, a crashed kernel driver, a lost clock): one reset
// request about a second after the last half, one trace line, and nothing more for that stall.
TEST_F(DeviceHealthTest, AStallEndsInOneResetRequest) {
  clock.setStallAfterHalves(20);
  recordResetTime();
  TraceCapture trace;
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  // The hardware's last half; a late audio thread may hand some of them over together.
  ASSERT_TRUE(waitUntil([&] { return clock.signalsSent(0) + clock.signalsSent(1) >= 20; }));
  const DWORD lastHalfAt = GetTickCount();
  ASSERT_TRUE(host->waitForMessage(kAsioResetRequest, 1, 3000)) << "no reset request";
  // The host counts the request as it comes, and notes its time just after.
  ASSERT_TRUE(waitUntil([&] { return resetAt != 0; }));
  const long sinceLastHalf = static_cast<long>(resetAt - lastHalfAt);
  EXPECT_GE(sinceLastHalf, 900) << "an alarm before the stall limit";
  EXPECT_LE(sinceLastHalf, 2000) << "the host heard of the stall late";
  Sleep(1700);  // more than another stall limit
  EXPECT_EQ(host->messageCount(kAsioResetRequest), 1) << "the same stall was reported again";
  EXPECT_EQ(stallLines(trace), 1);
  ASSERT_GT(host->switchCount(), 0);
  // A wake-up late enough to find both events set counts the halves by the time, and cannot tell
  // a device that stopped just then from one whose signals merged: the position holds within a
  // couple of buffers of the hardware's 20 halves.
  const double lastHalves =
      static_cast<double>(host->switchAt(host->switchCount() - 1).position.lo) / kFrames;
  EXPECT_NEAR(lastHalves, 20.0, 4.0) << "the position does not count the hardware's 20 halves";
  // The host's answer returns at once, as a stall's answer must.
  const DWORD begin = GetTickCount();
  EXPECT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  EXPECT_LT(GetTickCount() - begin, 1100u);
}

// The device comes back: the host that answers the request with stop, disposeBuffers,
// createBuffers and start (off the callback, as hosts do) streams again.
TEST_F(DeviceHealthTest, AfterAStallTheHostsRestartStreamsOnceTheDeviceIsBack) {
  clock.setStallAfterHalves(10);
  clock.setReturnAfterMs(200);
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForMessage(kAsioResetRequest, 1, 3000));
  clock.setStallAfterHalves(0);
  ASSERT_EQ(driver->stop(), ASE_OK);
  ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
  const long before = host->switchCount();
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  EXPECT_TRUE(host->waitForSwitches(before + 10)) << "the restarted stream is silent";
  EXPECT_EQ(host->messageCount(kAsioResetRequest), 1);
}

// The device vanishes mid-stream: the same single request; then the driver's calls say the device
// is gone rather than pretend, until it is back and a new object's init works.
TEST_F(DeviceHealthTest, AVanishedDeviceEndsInOneResetRequestAndClearErrors) {
  clock.setVanishAfterHalves(15);
  clock.setReturnAfterMs(2500);  // well after the reset request
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForMessage(kAsioResetRequest, 1, 3000)) << "no reset request";
  EXPECT_TRUE(kernel.vanished());
  EXPECT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  // A recovery while the device is still gone is told so.
  EXPECT_EQ(host->createBuffers(2, 2, kFrames), ASE_HWMalfunction);
  EXPECT_EQ(driver->start(), ASE_NotPresent);
  ASIOSampleRate rate = 0;
  EXPECT_EQ(driver->getSampleRate(&rate), ASE_HWMalfunction);
  EXPECT_EQ(host->messageCount(kAsioResetRequest), 1);
  // Nothing of the gone device is held: not the stream's handle, nor its events.
  EXPECT_EQ(kernel.openHandleCount(), 0) << "a handle of the vanished device is still open";

  ASSERT_TRUE(waitUntil([&] { return !kernel.vanished(); }, 4000)) << "the device never came back";
  releaseDriver();
  EXPECT_EQ(kernel.openHandleCount(), 0) << "a handle of the vanished device leaked";
  IASIO* next = createDriverObject();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->init(nullptr), ASIOTrue);
  next->Release();
}

// The device goes away in the middle of createBuffers: the call says so, nothing is laid out or
// held, and the same call works once the device is back.
TEST_F(DeviceHealthTest, AVanishDuringCreateBuffersIsAClearErrorAndLeavesNothingHeld) {
  kernel.setArrivalHook([&](DWORD code) {
    if (code == IOCTL_ASIO_GET_SHARED_MEMORY) kernel.vanish(300);
  });
  EXPECT_EQ(host->createBuffers(2, 2, kFrames), ASE_HWMalfunction);
  kernel.setArrivalHook(nullptr);
  EXPECT_EQ(driver->start(), ASE_NotPresent) << "callbacks taken from a failed createBuffers";
  ASSERT_TRUE(waitUntil([&] { return !kernel.vanished(); }, 2000)) << "the device never came back";
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  EXPECT_TRUE(host->waitForSwitches(10));
  EXPECT_EQ(host->messageCount(kAsioResetRequest), 0);
  ASSERT_EQ(driver->stop(), ASE_OK);
  ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
  releaseDriver();
  EXPECT_EQ(kernel.openHandleCount(), 0);
}

// No alarm from a healthy stream at the longest buffer at the lowest rate, nor once the host has
// stopped a stream whose device then stalls.
TEST_F(DeviceHealthTest, NoAlarmAtTheLongestBufferAtTheLowestRateNorAfterTheHostsStop) {
  kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, 44100);
  ASIOSampleRate rate = 0;
  ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
  ASSERT_EQ(createBuffersAndStart(false, 2048), ASE_OK);  // 46 ms a half
  Sleep(2500);
  EXPECT_GE(host->switchCount(), 40);
  EXPECT_EQ(host->messageCount(kAsioResetRequest), 0);
  ASSERT_EQ(driver->stop(), ASE_OK);
  clock.stallNow(0);
  Sleep(1700);
  EXPECT_EQ(host->messageCount(kAsioResetRequest), 0) << "an alarm after the host's stop";
}

// Late wake-ups, as the hardware's bursts show them: the halves the host gets follow the
// hardware's alternation (the same half again only with the position a whole number of pairs on,
// the halves between counted), and the position counts every half the hardware finished.
TEST_F(DeviceHealthTest, BurstsKeepTheTimelineTrue) {
  clock.setBurst(8, 3);
  std::vector<long> clockCounts(StreamingHost::kCapacity, 0);
  host->onSwitch = [&](long number, long) {
    clockCounts[static_cast<size_t>(number)] = clock.halvesByItsClock();
  };
  ASSERT_EQ(createBuffersAndStart(false, 32), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(300));
  ASSERT_EQ(driver->stop(), ASE_OK);
  host->onSwitch = nullptr;
  const long switches = std::min(host->switchCount(), StreamingHost::kCapacity);
  EXPECT_GT(clock.burstsSignalled(), 10);
  long outOfStep = 0;
  for (long i = 1; i < switches; ++i) {
    const long halvesOn =
        static_cast<long>(host->switchAt(i).position.lo - host->switchAt(i - 1).position.lo) / 32;
    const bool sameHalf = host->switchAt(i).index == host->switchAt(i - 1).index;
    if (halvesOn < 1 || (halvesOn % 2 == 0) != sameHalf) ++outOfStep;
  }
  EXPECT_EQ(outOfStep, 0) << "switches whose half does not follow from the position";
  // Every half the hardware finished is counted, once: the position is the device's own count,
  // never more than a half or two ahead of it (the driver's time runs a little past the clock's
  // count, and counts a half three quarters done), and not behind it for good (a callback held off
  // the processor finds the clock on by then). At 32 frames a busy machine's wake-ups are late
  // by more than a quarter of a period, and a late wake-up may count a half short of the clock.
  long worstAhead = 0, leastBehind = LONG_MAX;
  for (long i = 0; i < switches; ++i) {
    const long ahead =
        static_cast<long>(host->switchAt(i).position.lo) / 32 - clockCounts[static_cast<size_t>(i)];
    worstAhead = std::max(worstAhead, ahead);
    if (i >= switches - 50) leastBehind = std::min(leastBehind, -ahead);
  }
  EXPECT_LE(worstAhead, 2);
  EXPECT_LE(leastBehind, 8) << "the position fell behind the device's count";
}

}  // namespace
