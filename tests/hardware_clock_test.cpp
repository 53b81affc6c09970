// The simulated hardware clock, driven through the kernel seam as the driver drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/handles.h"
#include "device/control_codes.h"
#include "device/device_requests.h"
#include "device/kernel_seam.h"
#include "sim/hardware_clock.h"
#include "sim/simulated_kernel_driver.h"
#include "streaming/buffers.h"
#include "support/process_census.h"

namespace {

class HardwareClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel.reset();
    currentBufferFrames = 256;  // 5.33 ms at the simulated 48000 Hz
    for (UniqueEvent& event : events) event.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    device = kernel.createFile(sim::SimulatedKernelDriver::defaultPath().c_str(), 0, 0, 0, 0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    kernel.reset();
    kernel.closeDevice(device);
    currentBufferFrames = 0;
  }

  bool registerEvents() {
    const HANDLE handles[3] = {events[0].get(), events[1].get(), events[2].get()};
    return requestRegisterEvents(device, handles);
  }

  // The indices of the next signalled events, in the order they came; -1 for a wait that
  // timed out.
  std::vector<int> nextSignals(int count, DWORD timeoutMs = 1000) {
    const HANDLE handles[3] = {events[0].get(), events[1].get(), events[2].get()};
    std::vector<int> seen;
    for (int i = 0; i < count; ++i) {
      DWORD result = WaitForMultipleObjects(3, handles, FALSE, timeoutMs);
      seen.push_back(result < WAIT_OBJECT_0 + 3 ? static_cast<int>(result - WAIT_OBJECT_0) : -1);
    }
    return seen;
  }

  sim::SimulatedKernelDriver& kernel = sim::SimulatedKernelDriver::instance();
  sim::HardwareClock& clock = sim::HardwareClock::instance();
  UniqueEvent events[3];
  HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_F(HardwareClockTest, SignalsEventZeroThenOneOncePerPeriodAfterStart) {
  ASSERT_TRUE(registerEvents());
  EXPECT_EQ(nextSignals(1, 30), std::vector<int>{-1}) << "silent before START";

  LARGE_INTEGER frequency, begin, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  ASSERT_TRUE(requestStart(device));
  std::vector<int> seen = nextSignals(20);
  QueryPerformanceCounter(&end);

  std::vector<int> alternating;
  for (int i = 0; i < 20; ++i) alternating.push_back(i % 2);
  EXPECT_EQ(seen, alternating);
  EXPECT_DOUBLE_EQ(clock.periodMs(), 1000.0 * 256 / 48000);
  // The 20th half is due 20 periods after START, not before.
  const double elapsedMs = 1000.0 * (end.QuadPart - begin.QuadPart) / frequency.QuadPart;
  EXPECT_GE(elapsedMs, 20 * clock.periodMs()) << elapsedMs;
  EXPECT_GE(clock.signalsSent(0), 10);
  EXPECT_GE(clock.signalsSent(1), 10);
  EXPECT_EQ(clock.signalsSent(2), 0);
}

TEST_F(HardwareClockTest, PeriodFollowsBufferSizeAndReportedSampleRate) {
  kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, 44100);
  currentBufferFrames = 441;
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  EXPECT_DOUBLE_EQ(clock.periodMs(), 10.0);
  EXPECT_EQ(nextSignals(2), (std::vector<int>{0, 1}));
}

TEST_F(HardwareClockTest, StopAndTheClearingSetEventsSilenceIt) {
  for (bool clearInstead : {false, true}) {
    SCOPED_TRACE(clearInstead ? "clearing SET_EVENTS" : "STOP");
    ASSERT_TRUE(registerEvents());
    ASSERT_TRUE(requestStart(device));
    ASSERT_EQ(nextSignals(2), (std::vector<int>{0, 1}));
    ASSERT_TRUE(clearInstead ? requestClearEvents(device) : requestStop(device));
    EXPECT_FALSE(clock.ticking());
    EXPECT_EQ(clock.holdsEvents(), !clearInstead);
    for (UniqueEvent& event : events) ResetEvent(event.get());
    const long sent = clock.signalsSent(0) + clock.signalsSent(1);
    EXPECT_EQ(nextSignals(1, 30), std::vector<int>{-1});
    EXPECT_EQ(clock.signalsSent(0) + clock.signalsSent(1), sent);
  }
}

TEST_F(HardwareClockTest, StallAcceptsStartAndSignalsOnlyOnRequest) {
  clock.setStall(true);
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  EXPECT_FALSE(clock.ticking());
  EXPECT_EQ(nextSignals(1, 30), std::vector<int>{-1});
  ASSERT_TRUE(clock.signalEvent(1));
  EXPECT_EQ(nextSignals(1), std::vector<int>{1});
  EXPECT_EQ(clock.signalsSent(1), 1);
}

TEST_F(HardwareClockTest, StopsTheHardwareAfterTheChosenNumberOfHalves) {
  clock.setStopAfterHalves(5);
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  EXPECT_EQ(nextSignals(6), (std::vector<int>{0, 1, 0, 1, 0, 2}));
  EXPECT_EQ(nextSignals(1, 30), std::vector<int>{-1});
  EXPECT_FALSE(clock.ticking());
  EXPECT_EQ(clock.signalsSent(2), 1);
}

TEST_F(HardwareClockTest, SignalsEventTwoOnRequestAndFallsSilent) {
  EXPECT_FALSE(clock.signalEvent(2)) << "no events held";
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  ASSERT_TRUE(clock.signalEvent(2));
  EXPECT_FALSE(clock.ticking());
  std::vector<int> seen = nextSignals(3, 30);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 2), 1);
  EXPECT_EQ(seen.back(), -1);
}

TEST_F(HardwareClockTest, KeepsSignallingItsOwnReferencesWhenTheDriverClosesItsHandles) {
  const int handlesBefore = countOpenHandles();
  ASSERT_TRUE(registerEvents());
  HANDLE duplicate = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), events[0].get(), GetCurrentProcess(),
                              &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS));
  UniqueEvent observed(duplicate);
  for (UniqueEvent& event : events) event.reset();
  ASSERT_TRUE(requestStart(device));
  EXPECT_EQ(WaitForSingleObject(observed.get(), 1000), WAIT_OBJECT_0);
  observed.reset();

  ASSERT_TRUE(requestClearEvents(device));
  EXPECT_EQ(countOpenHandles(), handlesBefore - 3) << "the clock's references went with CLEAR";
}

TEST_F(HardwareClockTest, NewEventsTakeOverWhileTicking) {
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  ASSERT_EQ(nextSignals(2), (std::vector<int>{0, 1}));

  UniqueEvent replaced[3];
  for (int i = 0; i < 3; ++i) {
    replaced[i] = std::move(events[i]);
    events[i].reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  }
  ASSERT_TRUE(registerEvents());
  for (UniqueEvent& event : replaced) ResetEvent(event.get());
  std::vector<int> seen = nextSignals(4);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), -1), 0);
  for (UniqueEvent& event : replaced) {
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
}

TEST_F(HardwareClockTest, ResetEndsTheTimerThreadAndForgetsEverything) {
  clock.setStopAfterHalves(3);
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  ASSERT_EQ(nextSignals(1), std::vector<int>{0});
  kernel.reset();
  EXPECT_FALSE(clock.ticking());
  EXPECT_FALSE(clock.holdsEvents());
  EXPECT_EQ(clock.signalsSent(0), 0);
  EXPECT_DOUBLE_EQ(clock.periodMs(), 0.0);
}

// A buffer of one frame is due every 21 us, less than one signal takes: the clock falls behind
// its schedule for good, and STOP must silence it all the same.
TEST_F(HardwareClockTest, StopSilencesAClockThatHasFallenBehindItsSchedule) {
  currentBufferFrames = 1;
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  Sleep(50);
  ASSERT_TRUE(clock.ticking());
  const ULONGLONG began = GetTickCount64();
  EXPECT_TRUE(requestStop(device));
  EXPECT_LT(GetTickCount64() - began, 1000u) << "STOP waited for the timer thread";
  EXPECT_FALSE(clock.ticking());
}

}  // namespace
