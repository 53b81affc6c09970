// Restarts as hosts make them: start over a running stream, start retried after a failed one, a
// stop inside a buffer switch followed by a start from another host thread, and stop,
// disposeBuffers, createBuffers and start inside the hardware stop's reset request. Each start
// returns at once, and the stream goes on without a gap beyond the restart itself.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "device/control_codes.h"
#include "streaming/audio_thread.h"
#include "support/streaming_fixture.h"

namespace {

// Far above what a start costs (about 15 ms), far below the 2 s of a wait for a thread that was
// told to go on serving.
constexpr double kStartBoundMs = 500.0;
// Far above the hardware's period (2.67 ms), below one of the audio thread's 500 ms waits.
constexpr unsigned long kGapBoundMs = 250;

double nowMs() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return 1000.0 * counter.QuadPart / frequency.QuadPart;
}

// The longest time between two switches in [from, to), from the time stamps the host read inside
// each callback (milliseconds of the multimedia timer).
unsigned long longestGapMs(const StreamingHost& host, long from, long to) {
  unsigned long longest = 0;
  for (long i = from + 1; i < to; ++i) {
    const unsigned long gap = static_cast<unsigned long>(
        (host.switchAt(i).stamp.lo - host.switchAt(i - 1).stamp.lo) / 1000000u);
    if (gap > longest) longest = gap;
  }
  return longest;
}

struct Restart {
  const char* name;
  // Brings the stream to the moment of the restart; returns the start's result and its time.
  std::function<ASIOError(IASIO*, StreamingHost&, double* startMs)> run;
  bool streamedBefore;  // the gap is measured across the restart
};

void PrintTo(const Restart& restart, std::ostream* out) { *out << restart.name; }

ASIOError timedStart(IASIO* driver, double* startMs) {
  const double begin = nowMs();
  const ASIOError result = driver->start();
  *startMs = nowMs() - begin;
  return result;
}

class RestartTest : public StreamingTest, public ::testing::WithParamInterface<Restart> {};

TEST_P(RestartTest, StartReturnsAtOnceAndTheStreamGoesOn) {
  const Restart& restart = GetParam();
  ASSERT_EQ(host->createBuffers(2, 2, kFrames), ASE_OK);
  double startMs = 0;
  ASSERT_EQ(restart.run(driver, *host, &startMs), ASE_OK);
  EXPECT_LT(startMs, kStartBoundMs);

  const long before = host->switchCount();
  ASSERT_TRUE(host->waitForSwitches(before + 40)) << "no switches after the restart";
  if (restart.streamedBefore) {
    const unsigned long gap = longestGapMs(*host, 0, before + 40);
    EXPECT_LT(gap, kGapBoundMs) << "the stream stood still for " << gap << " ms";
  }
  EXPECT_TRUE(clock.ticking());
  EXPECT_EQ(host->messageCount(kAsioResetRequest), 0);
}

INSTANTIATE_TEST_SUITE_P(
    HostPatterns,
    RestartTest,
    ::testing::Values(Restart{"StartOverARunningStream",
                              [](IASIO* driver, StreamingHost& host, double* startMs) -> ASIOError {
                                if (driver->start() != ASE_OK || !host.waitForSwitches(20))
                                  return ASE_NotPresent;
                                return timedStart(driver, startMs);
                              },
                              true},
                      Restart{"StartRetriedAfterAFailedStart",
                              [](IASIO* driver, StreamingHost&, double* startMs) -> ASIOError {
                                sim::SimulatedKernelDriver& kernel =
                                    sim::SimulatedKernelDriver::instance();
                                kernel.failCode(IOCTL_ASIO_START, ERROR_NOT_READY);
                                if (driver->start() != ASE_HWMalfunction) return ASE_NotPresent;
                                kernel.setReply(IOCTL_ASIO_START, sim::ControlReply{});
                                return timedStart(driver, startMs);
                              },
                              false},
                      Restart{"StopInsideASwitchThenStartFromAnotherThread",
                              [](IASIO* driver, StreamingHost& host, double* startMs) -> ASIOError {
                                // The callback stops the stream, then goes on working while the
                                // host's other thread starts it again.
                                UniqueEvent stopped(CreateEventA(nullptr, TRUE, FALSE, nullptr));
                                std::atomic<bool> started{false};
                                host.onSwitch = [&](long number, long) {
                                  if (number != 20) return;
                                  driver->stop();
                                  SetEvent(stopped.get());
                                  for (int i = 0; i < 100 && !started; ++i) Sleep(1);
                                  Sleep(20);
                                };
                                if (driver->start() != ASE_OK) return ASE_NotPresent;
                                if (WaitForSingleObject(stopped.get(), 5000) != WAIT_OBJECT_0)
                                  return ASE_NotPresent;
                                const ASIOError result = timedStart(driver, startMs);
                                started = true;
                                // The callback returns; later switches find no hook.
                                const long seen = host.switchCount();
                                host.waitForSwitches(seen + 1);
                                host.onSwitch = nullptr;
                                return result;
                              },
                              true}),
    [](const ::testing::TestParamInfo<Restart>& info) { return info.param.name; });

// The reset request after a hardware stop comes on the audio thread; a host that restarts right
// there, synchronously, gets switches as after any other start.
using HardwareStopRestartTest = StreamingTest;

TEST_F(HardwareStopRestartTest, ARestartInsideTheResetRequestStreams) {
  clock.setStopAfterHalves(8);
  std::atomic<ASIOError> restarted{ASE_NotPresent};
  host->onResetRequest = [&] {
    clock.setStopAfterHalves(0);
    if (driver->stop() != ASE_OK || driver->disposeBuffers() != ASE_OK ||
        host->createBuffers(2, 2, kFrames) != ASE_OK) {
      return;
    }
    restarted = driver->start();
  };
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForMessage(kAsioResetRequest));
  ASSERT_TRUE(waitUntil([&] { return restarted != ASE_NotPresent; }));
  EXPECT_EQ(restarted, ASE_OK);

  const long before = host->switchCount();
  EXPECT_TRUE(host->waitForSwitches(before + 40, 2000))
      << "switches after the restart: " << host->switchCount() - before;
  EXPECT_TRUE(clock.ticking());
  EXPECT_EQ(driver->stop(), ASE_OK);
}

}  // namespace
