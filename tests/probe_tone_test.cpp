// asioprobe's test tone and the search for it on an input: which output's tone came back, after
// how many samples, and whether bit-exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tone.h"

namespace {

TEST(ProbeTone, FrequenciesStepBy100HzAndStayBelowNyquist) {
  const struct {
    size_t output;
    uint32_t rate;
    uint32_t expected;
  } cases[] = {
      {0, 48000, 500},
      {1, 48000, 600},
      {13, 48000, 1800},
      {127, 48000, 13200},
      // At 44100 Hz the highest is below 19845 Hz: 500 + 193 * 100 = 19800, then it wraps.
      {193, 44100, 19800},
      {194, 44100, 500},
      // A rate too low for 500 Hz takes an eighth of the rate.
      {0, 1000, 125},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(toneFrequency(test.output, test.rate), test.expected)
        << "output " << test.output << " at " << test.rate;
  }
}

TEST(ProbeTone, TableHoldsTheSineUntilItRepeats) {
  const struct {
    uint32_t frequency;
    uint32_t rate;
    size_t length;
  } cases[] = {
      {500, 48000, 96}, {700, 48000, 480}, {600, 44100, 147}, {500, 192000, 384}, {1000, 1000, 1},
  };
  for (const auto& test : cases) {
    ChannelTone tone = makeChannelTone(test.frequency, test.rate, kToneAmplitude);
    ASSERT_EQ(tone.period.size(), test.length) << test.frequency << " Hz at " << test.rate;
    for (size_t i = 0; i < tone.period.size(); ++i) {
      double expected = kToneAmplitude * std::sin(6.283185307179586 * test.frequency *
                                                  static_cast<double>(i) / test.rate);
      ASSERT_NEAR(tone.period[i], expected, 2.0) << "sample " << i;
    }
  }
  ChannelTone quarter = makeChannelTone(12000, 48000, kToneAmplitude);
  EXPECT_EQ(quarter.period, (std::vector<int32_t>{0, kToneAmplitude, 0, -kToneAmplitude}));
}

TEST(ProbeTone, FillIsSilentForTheLeadInThenTheTableFromPhaseZero) {
  ChannelTone tone = makeChannelTone(700, 48000, kToneAmplitude);
  const uint64_t leadIn = 512;
  // Blocks that end before, straddle and follow the lead-in, and that wrap the table.
  for (uint64_t first : {0ull, 256ull, 384ull, 512ull, 1000ull, 480ull * 1000 + 7}) {
    std::vector<int32_t> block(256, 0x5a5a5a5a);
    fillTone(tone, leadIn, first, block.data(), block.size());
    for (size_t i = 0; i < block.size(); ++i) {
      ASSERT_EQ(block[i], toneSample(tone, leadIn, first + i)) << "frame " << first + i;
    }
  }
  EXPECT_EQ(toneSample(tone, leadIn, 511), 0);
  EXPECT_EQ(toneSample(tone, leadIn, 512), 0);  // phase 0
  EXPECT_EQ(toneSample(tone, leadIn, 513), tone.period[1]);
}

// Tones of four outputs at 48000 Hz, starting after 2400 frames, and a capture of 8000 frames.
class ProbeToneSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t j = 0; j < 4; ++j) {
      outputs.push_back(makeChannelTone(toneFrequency(j, 48000), 48000, kToneAmplitude));
    }
  }

  // What an input receives when output source comes back after offset frames, scaled.
  std::vector<int32_t> loopback(size_t source, int64_t offset, double gain = 1.0) const {
    std::vector<int32_t> captured(kFrames, 0);
    for (size_t t = 0; t < kFrames; ++t) {
      int64_t frame = static_cast<int64_t>(t) - offset;
      if (frame < 0) continue;
      int32_t sample = toneSample(outputs[source], kLeadIn, static_cast<uint64_t>(frame));
      captured[t] = static_cast<int32_t>(std::lround(sample * gain));
    }
    return captured;
  }

  ToneMatch search(const std::vector<int32_t>& captured) const {
    return findTone(captured.data(), captured.size(), outputs, kLeadIn);
  }

  static constexpr size_t kFrames = 8000;
  static constexpr uint64_t kLeadIn = 2400;
  std::vector<ChannelTone> outputs;
};

TEST_F(ProbeToneSearch, DigitalLoopbackIsFoundBitExactAtItsOffset) {
  const struct {
    size_t source;
    int64_t offset;
  } cases[] = {{0, 0}, {0, 512}, {1, 512}, {3, 256}, {2, 1}, {1, 3000}};
  for (const auto& test : cases) {
    SCOPED_TRACE(testing::Message() << "output " << test.source << " after " << test.offset);
    ToneMatch match = search(loopback(test.source, test.offset));
    ASSERT_TRUE(match.found);
    EXPECT_EQ(match.source, test.source);
    EXPECT_EQ(match.offsetFrames, test.offset);
    EXPECT_TRUE(match.bitExact());
    EXPECT_EQ(match.mismatches, 0u);
  }
}

TEST_F(ProbeToneSearch, ScaledOrInvertedToneIsFoundButNotBitExact) {
  const struct {
    double gain;
    bool inverted;
  } cases[] = {{0.5, false}, {0.1, false}, {-1.0, true}, {-0.3, true}};
  for (const auto& test : cases) {
    SCOPED_TRACE(testing::Message() << "gain " << test.gain);
    ToneMatch match = search(loopback(2, 700, test.gain));
    ASSERT_TRUE(match.found);
    EXPECT_EQ(match.source, 2u);
    EXPECT_EQ(match.offsetFrames, 700);
    EXPECT_FALSE(match.bitExact());
    EXPECT_GT(match.mismatches, 0u);
    EXPECT_GT(std::fabs(match.correlation), 0.99);
    EXPECT_EQ(match.correlation < 0, test.inverted) << match.correlation;
  }
}

TEST_F(ProbeToneSearch, OneDifferingSampleIsCountedAgainstBitExactness) {
  std::vector<int32_t> captured = loopback(1, 512);
  captured[6000] += 1;
  ToneMatch match = search(captured);
  ASSERT_TRUE(match.found);
  EXPECT_EQ(match.source, 1u);
  EXPECT_EQ(match.offsetFrames, 512);
  EXPECT_EQ(match.mismatches, 1u);
  EXPECT_FALSE(match.bitExact());
}

TEST_F(ProbeToneSearch, LateHalvesDamageADigitalLoopbackButNotItsOffset) {
  // A half that came late holds what was there before: silence over the tone's onset (which
  // moves the first loud sample by a whole half), and elsewhere the half before it again.
  const std::vector<int32_t> intact = loopback(1, 512);
  std::vector<int32_t> damaged = intact;
  const size_t onset = kLeadIn + 512;
  std::fill(damaged.begin() + onset, damaged.begin() + onset + 32, 0);
  std::copy(intact.begin() + 6000, intact.begin() + 6032, damaged.begin() + 6032);
  size_t differing = 0;
  for (size_t t = 0; t < kFrames; ++t) differing += damaged[t] != intact[t];
  ASSERT_GT(differing, 32u);

  ToneMatch match = search(damaged);
  ASSERT_TRUE(match.found);
  EXPECT_EQ(match.source, 1u);
  EXPECT_EQ(match.offsetFrames, 512);
  EXPECT_EQ(match.mismatches, differing);
  EXPECT_FALSE(match.bitExact());
}

TEST_F(ProbeToneSearch, SilenceNoiseAndForeignTonesAreNotTheTone) {
  std::vector<int32_t> silence(kFrames, 0);
  EXPECT_FALSE(search(silence).found);

  // Quiet noise below the detection threshold throughout, and loud noise that sets in after
  // the lead-in, where a tone could be.
  std::vector<int32_t> quiet(kFrames), loud(kFrames, 0);
  uint32_t seed = 12345;
  for (size_t t = 0; t < kFrames; ++t) {
    seed = seed * 1664525u + 1013904223u;
    int32_t noise = static_cast<int32_t>(seed) / 4;
    quiet[t] = noise / 64;
    if (t >= 3000) loud[t] = noise;
  }
  EXPECT_FALSE(search(quiet).found);
  EXPECT_FALSE(search(loud).found);

  // A 5 kHz sine is no output's tone.
  std::vector<int32_t> foreign(kFrames, 0);
  for (size_t t = 3000; t < kFrames; ++t) {
    foreign[t] =
        static_cast<int32_t>(kToneAmplitude * std::sin(6.283185307179586 * 5000 * t / 48000.0));
  }
  EXPECT_FALSE(search(foreign).found);
}

TEST_F(ProbeToneSearch, ToneThatArrivesBeforeItWasPlayedIsNotALoopback) {
  // The tone's onset 100 frames before the output's own onset: no non-negative offset fits.
  ToneMatch match = search(loopback(0, -100));
  EXPECT_FALSE(match.found) << "offset " << match.offsetFrames;
}

}  // namespace
