// The sample clock: the hi/lo split, the time stamp of each buffer switch, the time code and
// getSamplePosition.
#include <windows.h>
#include <mmsystem.h>

#include <cstdint>
#include <ostream>

#include "streaming/sample_clock.h"
#include "support/driver_fixture.h"

namespace {

struct SplitCase {
  double value;
  unsigned long hi;
  unsigned long lo;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << std::fixed << c.value; }

class SamplesOfTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SamplesOfTest, SplitsIntoHighAndLowHalves) {
  const SplitCase& c = GetParam();
  ASIOSamples samples = samplesOf(c.value);
  EXPECT_EQ(samples.hi, c.hi);
  EXPECT_EQ(samples.lo, c.lo);
}

INSTANTIATE_TEST_SUITE_P(Table,
                         SamplesOfTest,
                         ::testing::Values(SplitCase{0.0, 0, 0},
                                           SplitCase{256.0, 0, 256},
                                           SplitCase{4294967295.0, 0, 4294967295u},
                                           SplitCase{4294967296.0, 1, 0},
                                           SplitCase{6442450944.0, 1, 2147483648u},
                                           // 2^53 - 1, the largest whole double
                                           SplitCase{9007199254740991.0, 2097151, 4294967295u}));

struct StampCase {
  DWORD milliseconds;
  unsigned long hi;
  unsigned long lo;
};

void PrintTo(const StampCase& c, std::ostream* os) { *os << c.milliseconds << " ms"; }

class TimeStampOfMillisecondsTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(TimeStampOfMillisecondsTest, GivesNanosecondsInHalves) {
  const StampCase& c = GetParam();
  ASIOTimeStamp stamp = timeStampOfMilliseconds(c.milliseconds);
  EXPECT_EQ(stamp.hi, c.hi);
  EXPECT_EQ(stamp.lo, c.lo);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    TimeStampOfMillisecondsTest,
    ::testing::Values(StampCase{0, 0, 0},  // where the timer starts again after it wraps
                      StampCase{1, 0, 1000000},
                      StampCase{4294, 0, 4294000000u},
                      StampCase{4295, 1, 32704},                      // 4295000000 - 2^32
                      StampCase{5000, 1, 705032704},                  // 5000000000 - 2^32
                      StampCase{4294967295u, 999999, 4293967296u}));  // the largest stamp

struct TimeCodeCase {
  double sampleRate;
  ASIOSamples position;
  unsigned long lo;
};

void PrintTo(const TimeCodeCase& c, std::ostream* os) {
  *os << c.sampleRate << " Hz, position hi " << c.position.hi << " lo " << c.position.lo;
}

class TimeCodeSamplesOfTest : public ::testing::TestWithParam<TimeCodeCase> {};

TEST_P(TimeCodeSamplesOfTest, RunsSixHundredSecondsAheadInTheLowHalf) {
  const TimeCodeCase& c = GetParam();
  ASIOSamples code = timeCodeSamplesOf(c.sampleRate, c.position);
  EXPECT_EQ(code.hi, 0u);
  EXPECT_EQ(code.lo, c.lo);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    TimeCodeSamplesOfTest,
    ::testing::Values(TimeCodeCase{48000.0, {0, 1000}, 28801000},
                      // 296 below 2^32: wraps to 600 x 48000 - 296
                      TimeCodeCase{48000.0, {0, 4294967000u}, 28799704},
                      // the high half of the position is not carried over
                      TimeCodeCase{48000.0, {7, 1000}, 28801000},
                      TimeCodeCase{44100.0, {0, 0}, 26460000},
                      // a fractional rate: the lead is truncated (600 x 44100.0005 = 26460000.3)
                      TimeCodeCase{44100.0005, {0, 0}, 26460000}));

// A switch stamps the multimedia timer in nanoseconds and moves the position on by the half and
// by the halves the hardware finished unseen; a reader gets both, split into hi and lo.
TEST(SampleClockTest, AdvancesByEveryHalfTheHardwareFinishedAndStampsTheTime) {
  SampleClock clock;
  EXPECT_TRUE(clock.atStart());
  const DWORD before = timeGetTime();
  ASSERT_TRUE(clock.advance(0, 1L << 30, 0));
  ASSERT_TRUE(clock.advance(1, 1L << 30, 4));  // six halves of 2^30 frames: 1.5 x 2^32
  const DWORD after = timeGetTime();
  ASSERT_LE(before, after) << "the timer wrapped during the test";

  ASIOSamples position{0xdeadbeef, 0xdeadbeef};
  ASIOTimeStamp stamp{0xdeadbeef, 0xdeadbeef};
  clock.read(&position, &stamp);
  EXPECT_EQ(position.hi, 1u);
  EXPECT_EQ(position.lo, 2147483648u);
  const uint64_t nanoseconds = (uint64_t{stamp.hi} << 32) | stamp.lo;
  EXPECT_EQ(nanoseconds % 1000000, 0u) << nanoseconds;
  EXPECT_GE(nanoseconds / 1000000, before);
  EXPECT_LE(nanoseconds / 1000000, after);
  EXPECT_EQ(clock.currentHalf(), 1);
  EXPECT_EQ(clock.lostHalves(), 4u);
  EXPECT_FALSE(clock.atStart());

  clock.restart();
  clock.read(&position, &stamp);
  EXPECT_EQ(position.hi, 0u);
  EXPECT_EQ(position.lo, 0u);
  EXPECT_EQ(stamp.hi, 0u);
  EXPECT_EQ(stamp.lo, 0u);
  EXPECT_EQ(clock.currentHalf(), 0);
  EXPECT_TRUE(clock.atStart());
  EXPECT_EQ(clock.lostHalves(), 4u) << "the count is kept for the object's life";
}

// An audio thread that woke before a start restarted the clock judged its halves lost by the run
// before: the first switch of the new run counts its own half alone.
TEST(SampleClockTest, TheFirstSwitchAfterARestartCountsNoLostHalves) {
  SampleClock clock;
  ASSERT_TRUE(clock.advance(0, 32, 0));
  ASSERT_TRUE(clock.advance(1, 32, 0));
  clock.restart();
  ASSERT_TRUE(clock.advance(1, 32, 2));
  ASIOSamples position{0xdeadbeef, 0xdeadbeef};
  ASIOTimeStamp stamp{0xdeadbeef, 0xdeadbeef};
  clock.read(&position, &stamp);
  EXPECT_EQ(position.hi, 0u);
  EXPECT_EQ(position.lo, 32u);
  EXPECT_EQ(clock.lostHalves(), 0u);
  ASSERT_TRUE(clock.advance(0, 32, 2));  // a late wake-up within the run counts them
  clock.read(&position, &stamp);
  EXPECT_EQ(position.lo, 128u);
  EXPECT_EQ(clock.lostHalves(), 2u);
}

using GetSamplePositionTest = DriverTest;

TEST_F(GetSamplePositionTest, FreshObjectReportsZeroForBoth) {
  ASIOSamples position{0xdeadbeef, 0xdeadbeef};
  ASIOTimeStamp stamp{0xdeadbeef, 0xdeadbeef};
  EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
  EXPECT_EQ(position.hi, 0u);
  EXPECT_EQ(position.lo, 0u);
  EXPECT_EQ(stamp.hi, 0u);
  EXPECT_EQ(stamp.lo, 0u);
}

TEST_F(GetSamplePositionTest, NullRecordIsRefusedAndTheOtherIsLeftAlone) {
  ASIOSamples position{0xdeadbeef, 0xdeadbeef};
  ASIOTimeStamp stamp{0xdeadbeef, 0xdeadbeef};

  EXPECT_EQ(driver->getSamplePosition(nullptr, &stamp), ASE_InvalidParameter);
  EXPECT_EQ(stamp.hi, 0xdeadbeefu);
  EXPECT_EQ(stamp.lo, 0xdeadbeefu);

  EXPECT_EQ(driver->getSamplePosition(&position, nullptr), ASE_InvalidParameter);
  EXPECT_EQ(position.hi, 0xdeadbeefu);
  EXPECT_EQ(position.lo, 0xdeadbeefu);

  EXPECT_EQ(driver->getSamplePosition(nullptr, nullptr), ASE_InvalidParameter);
}

}  // namespace
