// The simulated hardware clock, driven through the kernel seam as the driver drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/handles.h"
#include "device/control_codes.h"
#include "device/device_requests.h"
#include "device/kernel_seam.h"
#include "sim/hardware_clock.h"
#include "sim/shared_memory_areas.h"
#include "sim/sim_configuration.h"
#include "sim/simulated_kernel_driver.h"
#include "streaming/stream_control.h"
#include "support/process_census.h"

namespace {

class HardwareClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel.reset();
    StreamControl::instance().setBufferFrames(256);  // 5.33 ms at the simulated 48000 Hz
    for (UniqueEvent& event : events) event.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    device = kernel.createFile(sim::SimulatedKernelDriver::defaultPath().c_str(), 0, 0, 0, 0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    kernel.reset();
    kernel.closeDevice(device);
    StreamControl::instance().setBufferFrames(0);
  }

  bool registerEvents() {
    const HANDLE handles[3] = {events[0].get(), events[1].get(), events[2].get()};
    return requestRegisterEvents(device, handles);
  }

  // Waits for each of the events in turn. A late waiter may find several events set, and a
  // wait-any would report the lowest first; each wait here returns only at or after its signal.
  bool signalledInTurn(const std::vector<int>& indices, DWORD timeoutMs = 1000) {
    for (int index : indices) {
      if (WaitForSingleObject(events[index].get(), timeoutMs) != WAIT_OBJECT_0) return false;
    }
    return true;
  }

  // The indices of the next signalled events, lowest first where several are set; -1 for a
  // wait that timed out.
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
  std::vector<int> alternating;
  for (int half = 0; half < 20; ++half) alternating.push_back(half % 2);
  ASSERT_TRUE(signalledInTurn(alternating));
  QueryPerformanceCounter(&end);

  EXPECT_DOUBLE_EQ(clock.periodMs(), 1000.0 * 256 / 48000);
  // The 20th half is due 20 periods after START, not before.
  const double elapsedMs = 1000.0 * (end.QuadPart - begin.QuadPart) / frequency.QuadPart;
  EXPECT_GE(elapsedMs, 20 * clock.periodMs()) << elapsedMs;
  ASSERT_TRUE(requestStop(device));
  const long zeros = clock.signalsSent(0);
  const long ones = clock.signalsSent(1);
  EXPECT_GE(zeros + ones, 20);
  EXPECT_TRUE(zeros == ones || zeros == ones + 1) << zeros << " and " << ones << ": alternating";
  EXPECT_EQ(clock.signalsSent(2), 0);
}

TEST_F(HardwareClockTest, PeriodFollowsBufferSizeAndReportedSampleRate) {
  kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, 44100);
  StreamControl::instance().setBufferFrames(441);
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  EXPECT_DOUBLE_EQ(clock.periodMs(), 10.0);
  EXPECT_TRUE(signalledInTurn({0, 1}));
}

TEST_F(HardwareClockTest, StopAndTheClearingSetEventsSilenceIt) {
  for (bool clearInstead : {false, true}) {
    SCOPED_TRACE(clearInstead ? "clearing SET_EVENTS" : "STOP");
    ASSERT_TRUE(registerEvents());
    ASSERT_TRUE(requestStart(device));
    ASSERT_TRUE(signalledInTurn({0, 1}));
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
  EXPECT_TRUE(signalledInTurn({1}));
  EXPECT_EQ(clock.signalsSent(1), 1);
}

TEST_F(HardwareClockTest, StopsTheHardwareAfterTheChosenNumberOfHalves) {
  clock.setStopAfterHalves(5);
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  ASSERT_TRUE(signalledInTurn({2}));
  // The timer thread ends right after it signalled the stop.
  for (int ms = 0; ms < 1000 && clock.ticking(); ++ms) Sleep(1);
  EXPECT_FALSE(clock.ticking());
  EXPECT_EQ(clock.signalsSent(0), 3);
  EXPECT_EQ(clock.signalsSent(1), 2);
  EXPECT_EQ(clock.signalsSent(2), 1);
  for (UniqueEvent& event : events) ResetEvent(event.get());
  EXPECT_EQ(nextSignals(1, 30), std::vector<int>{-1});
}

TEST_F(HardwareClockTest, SignalsEventTwoOnRequestAndFallsSilent) {
  EXPECT_FALSE(clock.signalEvent(2)) << "no events held";
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  ASSERT_TRUE(clock.signalEvent(2));
  EXPECT_FALSE(clock.ticking());
  // Halves signalled before the request may still be pending; after them, silence.
  std::vector<int> seen = nextSignals(4, 30);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 2), 1);
  EXPECT_EQ(seen.back(), -1);
}

TEST_F(HardwareClockTest, KeepsSignallingItsOwnReferencesWhenTheDriverClosesItsHandles) {
  const int handlesBefore = countOpenHandles();
  ASSERT_TRUE(registerEvents());
  HANDLE duplicate = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), events[0].get(), GetCurrentProcess(), &duplicate,
                              0, FALSE, DUPLICATE_SAME_ACCESS));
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
  ASSERT_TRUE(signalledInTurn({0, 1}));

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

// A handle and the 32-bit value that IOCTL_ASIO_SET_EVENTS carries for it.
struct WireHandle {
  const char* name;
  HANDLE handle;
  uint32_t value;
};

TEST(EventHandleOnWireTest, TruncatedByTheDriverAndSignExtendedByTheKernelDriver) {
  const WireHandle cases[] = {
      {"first handle", reinterpret_cast<HANDLE>(4), 4u},
      {"largest positive", reinterpret_cast<HANDLE>(0x7FFFFFFC), 0x7FFFFFFCu},
      {"current process", GetCurrentProcess(), 0xFFFFFFFFu},
      {"current thread", GetCurrentThread(), 0xFFFFFFFEu},
      // Bit 31 set: a 64-bit process holds it as 0xFFFFFFFF80000004.
      {"negative", reinterpret_cast<HANDLE>(static_cast<intptr_t>(INT32_MIN + 4)), 0x80000004u},
  };
  for (const WireHandle& c : cases) {
    EXPECT_EQ(handleOnWire(c.handle), c.value) << c.name;
    EXPECT_EQ(sim::handleFromWire(c.value), c.handle) << c.name;
  }
}

// 0xFFFFFFFF names this process only when it is sign-extended; zero-extended it is no handle in
// a 64-bit process, and the clock could not take its reference.
TEST_F(HardwareClockTest, TakesEachValueBackBySignExtension) {
  const NotifyEventHandles pseudoHandles = {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}};
  uint8_t output = 1;
  DWORD returned = 0;
  EXPECT_TRUE(kernel::deviceIoControl(
      device, IOCTL_ASIO_SET_EVENTS, const_cast<NotifyEventHandles*>(&pseudoHandles),
      sizeof(pseudoHandles), &output, sizeof(output), &returned, nullptr))
      << GetLastError();
  EXPECT_TRUE(clock.holdsEvents());
  ASSERT_TRUE(requestClearEvents(device));
  EXPECT_FALSE(clock.holdsEvents());
}

TEST_F(HardwareClockTest, LoopbackCopiesTheSignalledHalfOfEveryChannelBeforeSignalling) {
  clock.setStall(true);
  clock.setLoopback(true);
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  const sim::SharedMemoryAreas& areas = sim::SharedMemoryAreas::instance();
  const uint32_t frames = 256;
  for (uint32_t channel : {0u, 11u, 12u}) {
    const size_t offset = bufferHalfOffset(channel, frames, 0);
    memset(areas.area(false) + offset, 0x5A, halfBytes(frames));
    memset(areas.area(true) + offset, 0, halfBytes(frames));
  }
  ASSERT_TRUE(clock.signalEvent(0));  // half 0 has just been played, and recorded
  for (uint32_t channel : {0u, 11u}) {
    const uint8_t* in = areas.area(true) + bufferHalfOffset(channel, frames, 0);
    EXPECT_EQ(std::count(in, in + halfBytes(frames), 0x5A), static_cast<long>(halfBytes(frames)))
        << channel;
  }
  const uint8_t* beyond = areas.area(true) + bufferHalfOffset(12, frames, 0);
  EXPECT_EQ(std::count(beyond, beyond + halfBytes(frames), 0), static_cast<long>(halfBytes(frames)))
      << "the device has 12 inputs";
}

TEST_F(HardwareClockTest, TakesItsSettingsFromQuorvexSim) {
  sim::applySimConfiguration(sim::parseSimConfiguration("stall=1").configuration, kernel);
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  EXPECT_FALSE(clock.ticking());
  ASSERT_TRUE(requestStop(device));

  sim::applySimConfiguration(sim::parseSimConfiguration("stopafter=3").configuration, kernel);
  ASSERT_TRUE(requestStart(device));
  ASSERT_TRUE(signalledInTurn({2}));
  EXPECT_EQ(clock.signalsSent(0) + clock.signalsSent(1), 3);
}

TEST_F(HardwareClockTest, ResetEndsTheTimerThreadAndForgetsEverything) {
  clock.setStopAfterHalves(3);
  ASSERT_TRUE(registerEvents());
  ASSERT_TRUE(requestStart(device));
  ASSERT_TRUE(signalledInTurn({0}));
  kernel.reset();
  EXPECT_FALSE(clock.ticking());
  EXPECT_FALSE(clock.holdsEvents());
  EXPECT_EQ(clock.signalsSent(0), 0);
  EXPECT_DOUBLE_EQ(clock.periodMs(), 0.0);
}

// A buffer of one frame is due every 21 us, less than one signal takes: the clock falls behind
// its schedule for good, and STOP must silence it all the same.
TEST_F(HardwareClockTest, StopSilencesAClockThatHasFallenBehindItsSchedule) {
  StreamControl::instance().setBufferFrames(1);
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
