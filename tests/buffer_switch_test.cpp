// The buffer switch: one host callback per signalled half, with the position, the time stamp and
// the time record of that switch, and nothing else on the audio thread's path.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "streaming/audio_thread.h"
#include "streaming/tick_clock.h"
#include "support/import_call_counter.h"
#include "support/streaming_fixture.h"

namespace {

using BufferSwitchTest = StreamingTest;

// The wait, the time stamp's clock and the performance counter that times the halves.
// The switch is timed by the processor's time-stamp counter, no system call, where the processor
// declares it invariant; elsewhere by the performance counter, one call per switch.
std::map<std::string, long> waitAndClockOnly(long switches) {
  std::map<std::string, long> calls = {{"KERNEL32.DLL!WaitForMultipleObjects", switches},
                                       {"WINMM.DLL!timeGetTime", switches}};
  if (TickClock::preferredSource() == TickClock::Source::performanceCounter) {
    calls["KERNEL32.DLL!QueryPerformanceCounter"] = switches;
  }
  return calls;
}

TEST_F(BufferSwitchTest, TheNthSwitchReportsNTimesTheBufferSizeAndTheSignalledHalf) {
  clock.setStall(true);
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  const int halves[] = {0, 1, 0, 1, 0, 1, 0, 1};
  for (long n = 1; n <= 8; ++n) {
    const int half = halves[n - 1];
    const DWORD before = timeGetTime();
    ASSERT_TRUE(clock.signalEvent(half));
    ASSERT_TRUE(host->waitForSwitches(n));
    const DWORD after = timeGetTime();
    const StreamingHost::Switch& seen = host->switchAt(n - 1);
    EXPECT_EQ(seen.index, half) << n;
    EXPECT_EQ(seen.directProcess, ASIOTrue);
    EXPECT_FALSE(seen.withTimeInfo);
    EXPECT_EQ(seen.position.hi, 0u);
    EXPECT_EQ(seen.position.lo, static_cast<unsigned long>(n * kFrames)) << n;
    // The stamp is this switch's own reading of the millisecond clock, in nanoseconds.
    const double stamp = seen.stamp.hi * 4294967296.0 + seen.stamp.lo;
    EXPECT_GE(stamp, before * 1e6) << n;
    EXPECT_LE(stamp, after * 1e6) << n;
  }
}

// A host's UI or MIDI thread reads the position while the stream runs at the smallest buffer
// size: every read is the position and the time stamp of one and the same switch, as the host
// read them inside that switch's callback.
TEST_F(BufferSwitchTest, AReadOnAnotherThreadGetsThePairOfOneSwitch) {
  constexpr long kSmallFrames = 32;  // 0.67 ms: the stamp's millisecond moves every other switch
  struct Read {
    ASIOSamples position;
    ASIOTimeStamp stamp;
  };
  // Each pair that differs from the one read before it; the reads in between repeat it.
  std::vector<Read> reads(100000);
  ASSERT_EQ(createBuffersAndStart(false, kSmallFrames), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(4));
  size_t count = 0;
  Read read = {};
  const DWORD begin = GetTickCount();
  while (GetTickCount() - begin < 600 && count < reads.size()) {
    ASSERT_EQ(driver->getSamplePosition(&read.position, &read.stamp), ASE_OK);
    const Read& last = reads[count == 0 ? 0 : count - 1];
    if (count == 0 || read.position.lo != last.position.lo || read.stamp.lo != last.stamp.lo ||
        read.stamp.hi != last.stamp.hi) {
      reads[count++] = read;
    }
  }
  ASSERT_EQ(driver->stop(), ASE_OK);

  // A late audio thread counts the halves it did not see, so a position names its switch, not
  // the switch's number.
  std::map<unsigned long, long> switchAtPosition;
  const long switches = std::min<long>(host->switchCount(), StreamingHost::kCapacity);
  for (long n = 0; n < switches; ++n) switchAtPosition[host->switchAt(n).position.lo] = n;
  long checked = 0, torn = 0;
  std::string example;
  for (size_t i = 0; i < count; ++i) {
    const Read& seen = reads[i];
    const auto found = switchAtPosition.find(seen.position.lo);
    if (seen.position.hi != 0 || found == switchAtPosition.end()) continue;
    const long number = found->second + 1;
    ++checked;
    const ASIOTimeStamp& own = host->switchAt(number - 1).stamp;
    if (own.hi != seen.stamp.hi || own.lo != seen.stamp.lo) {
      if (torn++ == 0) {
        example = "switch " + std::to_string(number) + ": stamp " + std::to_string(seen.stamp.hi) +
                  ":" + std::to_string(seen.stamp.lo) + ", its own " + std::to_string(own.hi) +
                  ":" + std::to_string(own.lo);
      }
    }
  }
  EXPECT_GT(checked, 100) << "reads of a running stream";
  EXPECT_EQ(torn, 0) << "of " << checked << " reads; first " << example;
}

// The thread is held inside a callback while the hardware finishes half 1 and then half 0, well
// within one period of its long buffer: it finds both signalled when it returns, and hands them
// over in that order.
TEST_F(BufferSwitchTest, HalvesThatFinishWhileTheThreadIsHeldArriveInTheHardwaresOrder) {
  constexpr long kLongFrames = 2048;  // 43 ms a half
  clock.setStall(true);
  std::atomic<bool> inside{false}, bothFinished{false};
  host->onSwitch = [&](long number, long) {
    if (number != 0) return;
    inside = true;
    for (int ms = 0; ms < 5000 && !bothFinished; ++ms) Sleep(1);
  };
  ASSERT_EQ(createBuffersAndStart(false, kLongFrames), ASE_OK);
  ASSERT_TRUE(clock.signalEvent(0));
  ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
  ASSERT_TRUE(clock.signalEvent(1));
  ASSERT_TRUE(clock.signalEvent(0));
  bothFinished = true;

  ASSERT_TRUE(host->waitForSwitches(3));
  for (long n = 0; n < 3; ++n) {
    EXPECT_EQ(host->switchAt(n).index, n % 2) << n;
    EXPECT_EQ(host->switchAt(n).position.lo, static_cast<unsigned long>((n + 1) * kLongFrames))
        << n;
  }
}

TEST_F(BufferSwitchTest, AWaitThatTimesOutCallsNothing) {
  clock.setStall(true);
  ImportCallCounter counter;  // before the thread starts: a loop may keep an import's address
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  Sleep(100);  // past the thread's start-up and into its first wait
  counter.watch(recordedAudioThreadId());
  Sleep(700);  // one of the thread's 500 ms waits, and part of the next, short of the stall limit
  counter.watch(0);
  EXPECT_EQ(host->switchCount(), 0);
  std::map<std::string, long> calls = counter.calls();
  EXPECT_GE(calls["KERNEL32.DLL!WaitForMultipleObjects"], 1);
  calls.erase("KERNEL32.DLL!WaitForMultipleObjects");
  // Each timed-out wait reads the counter, to tell a stall; nothing else runs.
  EXPECT_LE(calls["KERNEL32.DLL!QueryPerformanceCounter"], 2);
  calls.erase("KERNEL32.DLL!QueryPerformanceCounter");
  EXPECT_TRUE(calls.empty()) << ::testing::PrintToString(calls);

  // The timed-out waits advanced nothing.
  ASSERT_TRUE(clock.signalEvent(1));
  ASSERT_TRUE(host->waitForSwitches(1));
  EXPECT_EQ(host->switchAt(0).position.lo, static_cast<unsigned long>(kFrames));
}

TEST_F(BufferSwitchTest, TimeInfoHostsGetTheRecordWithPositionStampAndTimeCode) {
  clock.setStall(true);
  ASIOSampleRate rate = 0;
  ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
  ASSERT_EQ(createBuffersAndStart(true), ASE_OK);
  ASSERT_TRUE(clock.signalEvent(0));
  ASSERT_TRUE(host->waitForSwitches(1));
  const StreamingHost::Switch& first = host->switchAt(0);
  EXPECT_TRUE(first.withTimeInfo);
  ASSERT_NE(first.record, nullptr);
  EXPECT_EQ(first.index, 0);
  EXPECT_EQ(first.directProcess, ASIOTrue);
  EXPECT_EQ(first.recordPosition.hi, 0u);
  EXPECT_EQ(first.recordPosition.lo, static_cast<unsigned long>(kFrames));
  EXPECT_EQ(first.recordSystemTime.hi, first.stamp.hi);
  EXPECT_EQ(first.recordSystemTime.lo, first.stamp.lo);
  EXPECT_EQ(first.flags, kSystemTimeValid | kSamplePositionValid | kSampleRateValid);
  EXPECT_EQ(first.timeCode.lo, 0u) << "time code is read only on request";

  driver->future(kAsioEnableTimeCodeRead, nullptr);
  ASSERT_TRUE(clock.signalEvent(1));
  ASSERT_TRUE(host->waitForSwitches(2));
  const StreamingHost::Switch& second = host->switchAt(1);
  EXPECT_EQ(second.index, 1);
  EXPECT_EQ(second.record, first.record) << "one record for the stream";
  EXPECT_EQ(second.recordPosition.lo, static_cast<unsigned long>(2 * kFrames));
  EXPECT_EQ(second.timeCode.hi, 0u);
  EXPECT_EQ(second.timeCode.lo, static_cast<unsigned long>(2 * kFrames + 600 * rate));
}

TEST_F(BufferSwitchTest, AChangeFlagIsShownInExactlyOneCall) {
  clock.setStall(true);
  ASSERT_EQ(createBuffersAndStart(true), ASE_OK);
  const unsigned long valid = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
  struct Change {
    unsigned long flag;
    std::function<ASIOError()> make;
  };
  const Change changes[] = {{kSampleRateChanged, [this] { return driver->setSampleRate(48000); }},
                            {kClockSourceChanged, [this] { return driver->setClockSource(0); }}};
  int half = 0;  // the hardware's halves alternate
  for (const Change& change : changes) {
    SCOPED_TRACE(change.flag);
    ASSERT_EQ(change.make(), ASE_OK);
    const long before = host->switchCount();
    for (int n = 0; n < 3; ++n, half = 1 - half) {
      const long switches = host->switchCount();
      ASSERT_TRUE(clock.signalEvent(half));
      ASSERT_TRUE(host->waitForSwitches(switches + 1));
    }
    EXPECT_EQ(host->switchAt(before).flags, valid | change.flag);
    EXPECT_EQ(host->switchAt(before + 1).flags, valid);
    EXPECT_EQ(host->switchAt(before + 2).flags, valid);
  }
}

// The audio thread's path from one wait to the next, over 50 switches: one wait, the time
// stamp's clock read, and nothing else: no allocation, no trace, no other system call.
class BufferSwitchPathTest : public StreamingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BufferSwitchPathTest, CallsNothingButTheWaitAndTheClock) {
  const bool timeInfo = GetParam();
  ImportCallCounter counter;
  ASSERT_GT(counter.patchedCount(), 100);
  constexpr long kFirst = 5;
  constexpr long kSwitches = 50;
  host->onSwitch = [&counter](long number, long) {
    if (number == kFirst) counter.watch(currentThreadIdWithoutImport());
    if (number == kFirst + kSwitches) counter.watch(0);
  };
  if (timeInfo) driver->future(kAsioEnableTimeCodeRead, nullptr);
  ASSERT_EQ(createBuffersAndStart(timeInfo), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(kFirst + kSwitches + 1));
  host->onSwitch = nullptr;
  EXPECT_EQ(host->switchAt(kFirst).withTimeInfo, timeInfo);
  std::map<std::string, long> calls = counter.calls();
  // A wake-up more than a period and a half late (a busy machine) looks at the other half's
  // event once; an on-time one does not.
  EXPECT_LE(calls["KERNEL32.DLL!WaitForSingleObject"], kSwitches);
  calls.erase("KERNEL32.DLL!WaitForSingleObject");
  // A signal that the half count drops (the rest of a burst, the second signal of a clock pass
  // that came apart on a busy machine) costs a wait, and a clock read, without a switch.
  const long waits = calls["KERNEL32.DLL!WaitForMultipleObjects"];
  EXPECT_GE(waits, kSwitches);
  EXPECT_LE(waits, kSwitches + 5) << "more wake-ups than signals";
  std::map<std::string, long> expected = waitAndClockOnly(kSwitches);
  expected["KERNEL32.DLL!WaitForMultipleObjects"] = waits;
  if (expected.count("KERNEL32.DLL!QueryPerformanceCounter")) {
    EXPECT_GE(calls["KERNEL32.DLL!QueryPerformanceCounter"], kSwitches);
    EXPECT_LE(calls["KERNEL32.DLL!QueryPerformanceCounter"], waits);
    expected.erase("KERNEL32.DLL!QueryPerformanceCounter");
    calls.erase("KERNEL32.DLL!QueryPerformanceCounter");
  }
  EXPECT_EQ(calls, expected);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTimeInfo,
                         BufferSwitchPathTest,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "TimeInfo" : "Plain";
                         });

}  // namespace
