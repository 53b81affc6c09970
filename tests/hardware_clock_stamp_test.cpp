// The hardware clock's record of its latest signals, which the benchmark times the way from a
// signal to the host's callback by, and the second listener that the benchmark's baseline
// loop waits on beside the driver.
#include <gtest/gtest.h>

#include <windows.h>

#include "common/handles.h"
#include "device/device_requests.h"
#include "sim/hardware_clock.h"
#include "sim/simulated_kernel_driver.h"
#include "streaming/stream_control.h"

namespace {

int64_t counterNow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

class HardwareClockStampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel.reset();
    // 21 ms at the simulated 48000 Hz: the test's own waits are never a period late, even on a
    // loaded machine, so each wait sees exactly one signal.
    StreamControl::instance().setBufferFrames(1024);
    for (UniqueEvent& event : events) event.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    device = kernel.createFile(sim::SimulatedKernelDriver::defaultPath().c_str(), 0, 0, 0, 0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    const HANDLE handles[3] = {events[0].get(), events[1].get(), events[2].get()};
    ASSERT_TRUE(requestRegisterEvents(device, handles));
  }
  void TearDown() override {
    kernel.reset();
    kernel.closeDevice(device);
    StreamControl::instance().setBufferFrames(0);
  }

  // Waits for the next signal of the set; its index, or -1 after timeoutMs.
  static int nextSignalOf(const UniqueEvent (&set)[3], DWORD timeoutMs = 1000) {
    const HANDLE handles[3] = {set[0].get(), set[1].get(), set[2].get()};
    DWORD result = WaitForMultipleObjects(3, handles, FALSE, timeoutMs);
    return result < WAIT_OBJECT_0 + 3 ? static_cast<int>(result - WAIT_OBJECT_0) : -1;
  }
  int nextSignal() { return nextSignalOf(events); }

  sim::SimulatedKernelDriver& kernel = sim::SimulatedKernelDriver::instance();
  sim::HardwareClock& clock = sim::HardwareClock::instance();
  UniqueEvent events[3];
  HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_F(HardwareClockStampTest, EachHalfIsStampedBeforeItsSignalAndNumberedInTurn) {
  int64_t started = counterNow();
  ASSERT_TRUE(requestStart(device));
  sim::SignalStamp previous{};
  for (int i = 0; i < 5; ++i) {
    int index = nextSignal();
    int64_t woken = counterNow();
    ASSERT_EQ(index, i % 2);
    sim::SignalStamp stamp = clock.latestSignal(index);
    EXPECT_GE(stamp.qpc, started) << "half " << i;
    EXPECT_LE(stamp.qpc, woken) << "half " << i;
    if (i > 0) {
      EXPECT_EQ(stamp.number, previous.number + 1) << "half " << i;
      EXPECT_GT(stamp.qpc, previous.qpc) << "half " << i;
    }
    previous = stamp;
  }
  ASSERT_TRUE(requestStop(device));
  // A half signalled after the loop's last wait (a test thread late by a period) is no signal of
  // the next start.
  for (UniqueEvent& event : events) ResetEvent(event.get());

  // A later start goes on counting: no number is handed out twice.
  ASSERT_TRUE(requestStart(device));
  ASSERT_EQ(nextSignal(), 0);
  EXPECT_GT(clock.latestSignal(0).number, previous.number);
}

TEST_F(HardwareClockStampTest, HardwareStopIsStampedToo) {
  int64_t before = counterNow();
  ASSERT_TRUE(clock.signalEvent(2));
  EXPECT_EQ(nextSignal(), 2);
  EXPECT_GE(clock.latestSignal(2).qpc, before);
  EXPECT_LE(clock.latestSignal(2).qpc, counterNow());
}

TEST_F(HardwareClockStampTest, TapHearsEveryHalfWithTheRegisteredEventsTakingTurnsFirst) {
  UniqueEvent tap[3];
  for (UniqueEvent& event : tap) event.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  const HANDLE tapHandles[3] = {tap[0].get(), tap[1].get(), tap[2].get()};
  ASSERT_TRUE(clock.setTap(tapHandles));

  ASSERT_TRUE(requestStart(device));
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(nextSignal(), i % 2) << "half " << i;
    ASSERT_EQ(nextSignalOf(tap), i % 2) << "half " << i;
    sim::SignalStamp registered = clock.latestSignal(i % 2);
    sim::SignalStamp tapped = clock.latestTapSignal(i % 2);
    EXPECT_EQ(tapped.number, registered.number) << "half " << i;
    if (registered.number % 2 == 0) {
      EXPECT_LE(registered.qpc, tapped.qpc) << "half " << i << ": the registered events first";
    } else {
      EXPECT_LE(tapped.qpc, registered.qpc) << "half " << i << ": the tap first";
    }
  }

  ASSERT_TRUE(clock.setTap(nullptr));
  ASSERT_GE(nextSignal(), 0);
  EXPECT_EQ(nextSignalOf(tap, 30), -1) << "no tap signal once removed";
  ASSERT_TRUE(clock.signalEvent(2));
  EXPECT_EQ(nextSignalOf(tap, 30), -1);
}

TEST_F(HardwareClockStampTest, TapHearsAHardwareStop) {
  UniqueEvent tap[3];
  for (UniqueEvent& event : tap) event.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  const HANDLE tapHandles[3] = {tap[0].get(), tap[1].get(), tap[2].get()};
  ASSERT_TRUE(clock.setTap(tapHandles));
  ASSERT_TRUE(clock.signalEvent(2));
  EXPECT_EQ(nextSignalOf(tap), 2);
  EXPECT_EQ(nextSignal(), 2);
  EXPECT_GT(clock.latestTapSignal(2).qpc, 0);
}

}  // namespace
