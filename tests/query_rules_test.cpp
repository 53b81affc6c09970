// The pure rules behind the queries: truncation of rates, the accepted rates, the latency
// arithmetic and the channel names by model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "driver/channel_names.h"
#include "driver/double_truncation.h"
#include "driver/latency.h"
#include "driver/sample_rate_rules.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwoTo32 = 4294967296.0;
constexpr double kTwoTo63 = 9223372036854775808.0;

TEST(DoubleTruncation, ToInt32DropsTheFractionAndAnswersInt32MinOutsideTheRange) {
  struct Case {
    double value;
    int32_t expected;
  };
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {44100.9, 44100},
      {-44100.9, -44100},
      {0.999, 0},
      {-0.999, 0},
      {2147483647.0, INT32_MAX},
      {2147483647.9, INT32_MAX},
      {2147483648.0, INT32_MIN},   // one past the range
      {-2147483648.0, INT32_MIN},  // in range: the smallest value itself
      {-2147483648.9, INT32_MIN},  // in range after truncation
      {-2147483649.0, INT32_MIN},  // out of range
      {1e300, INT32_MIN},
      {-1e300, INT32_MIN},
      {kInf, INT32_MIN},
      {-kInf, INT32_MIN},
      {kNaN, INT32_MIN},
      {-kNaN, INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncateToInt32(c.value), c.expected) << "value " << c.value;
  }
  // The range check above does not give INT32_MIN for values just inside the range.
  EXPECT_EQ(truncateToInt32(-2147483647.5), -2147483647);
}

TEST(DoubleTruncation, ToLow32BitsTruncatesTo64BitsAndKeepsTheLowHalf) {
  struct Case {
    double value;
    uint32_t expected;
  };
  const Case cases[] = {
      {0.0, 0},
      {44100.5, 44100},
      {384000.0, 384000},
      {-1.0, 0xFFFFFFFFu},
      {-44100.0, 0xFFFF53BCu},
      {-0.5, 0},
      {kTwoTo32 - 1.0, 0xFFFFFFFFu},
      {kTwoTo32, 0},
      {kTwoTo32 + 44100.75, 44100},
      {1099511627776.0 + 48000.0, 48000},    // 2^40 + 48000
      {9223372036854774784.0, 0xFFFFFC00u},  // the largest double below 2^63
      {-kTwoTo63, 0},                        // in range: INT64_MIN, low half 0
      {-kTwoTo63 + 2048.0, 2048},            // the next double above INT64_MIN
      {kTwoTo63, 0},                         // out of range
      {-kTwoTo63 - 4096.0, 0},
      {1e19, 0},
      {-1e19, 0},
      {kInf, 0},
      {-kInf, 0},
      {kNaN, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncateToLow32Bits(c.value), c.expected) << "value " << c.value;
  }
}

TEST(SampleRateRules, BaseRateMultiples) {
  struct Case {
    int64_t rate;
    bool expected;
  };
  const Case cases[] =
      {
          {0, true},          {44100, true},  {48000, true},      {88200, true},
          {96000, true},      {220500, true}, {384000, true},     {-44100, true},
          {4294944000, true},  // 48000 * 89478, the high bit set as an unsigned 32-bit number
          {8000, false},      {11025, false}, {22050, false},     {32000, false},
          {44101, false},     {47999, false}, {INT32_MIN, false}, {0xFFFFFFFF, false},
      };
  for (const Case& c : cases) {
    EXPECT_EQ(isBaseRateMultiple(c.rate), c.expected) << "rate " << c.rate;
  }
}

TEST(SampleRateRules, TheDeviceRateIsTheWholeRateTheDeviceReports) {
  struct Case {
    double rate;
    uint32_t device;
    bool expected;
  };
  const Case cases[] = {
      {48000.0, 48000, true},
      {48000.999, 48000, true},  // the fraction is dropped, as in the trace
      {44100.0, 48000, false},
      {47999.999, 48000, false},
      {48001.0, 48000, false},
      {96000.0, 48000, false},
      {0.0, 0, true},
      {-0.5, 0, false},
      {4294967295.0, 0xFFFFFFFFu, true},
      {kTwoTo32 + 48000.0, 48000, false},  // the same low 32 bits, another rate
      {kNaN, 0, false},
      {kInf, 0xFFFFFFFFu, false},
      {-kInf, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isDeviceRate(c.rate, c.device), c.expected)
        << "rate " << c.rate << " device " << c.device;
  }
}

// canSampleRate's and setSampleRate's rule: a base-rate multiple, and the device's rate.
TEST(SampleRateRules, AcceptsExactlyTheDevicesRate) {
  struct Case {
    double rate;
    uint32_t device;
    bool accepted;
  };
  const Case cases[] = {
      {48000.0, 48000, true},
      {44100.0, 44100, true},
      {192000.0, 192000, true},
      {384000.0, 384000, true},  // no upper bound
      {5 * 44100.0, 220500, true},
      {48000.5, 48000, true},  // the fraction is dropped
      {0.0, 0, true},
      {-0.0, 0, true},
      {4294944000.0, 4294944000u, true},  // a multiple of 48000 with the high bit set
      // The family's other rates are not the device's.
      {44100.0, 48000, false},
      {96000.0, 48000, false},
      {192000.0, 48000, false},
      {48000.0, 44100, false},
      {47999.999, 48000, false},
      // The device's rate, but a multiple of neither base.
      {22050.0, 22050, false},
      {8000.0, 8000, false},
      {44099.999, 44099, false},
      {4294967295.0, 0xFFFFFFFFu, false},
      // The same low 32 bits as the device's rate, another rate.
      {kTwoTo32 + 48000.0, 48000, false},
      {-48000.0, 0, false},
      {kNaN, 0, false},
      {kInf, 0xFFFFFFFFu, false},
      {-kInf, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(acceptsRate(c.rate, c.device), c.accepted)
        << "rate " << c.rate << " device " << c.device;
  }
}

TEST(Latency, TwoAndThreeMillisecondsPlusOneBuffer) {
  struct Case {
    double sampleRate;
    long bufferFrames;
    long input;
    long output;
  };
  const Case cases[] = {
      // The worked values.
      {44100.0, 256, 344, 388},
      {48000.0, 256, 352, 400},
      {96000.0, 512, 704, 800},
      {44100.0, 257, 345, 389},
      // The buffer alone without a rate.
      {0.0, 256, 256, 256},
      {0.0, 1, 1, 1},
      {0.0, -3, -3, -3},
      // Fractional rates are truncated after the sum.
      {44100.5, 32, 120, 164},
      {192000.0, 2048, 2432, 2624},
      {44100.0, -100, -11, 32},  // toward zero after the sum: -11.8, not 88 - 100
      // The largest rate the device can report.
      {4294967295.0, 0, 8589934, 12884901},
      // A rate no 32-bit latency can hold (a host may set one) gives INT32_MIN.
      {1e300, 256, INT32_MIN, INT32_MIN},
      {kNaN, 256, INT32_MIN, INT32_MIN},
  };
  for (const Case& c : cases) {
    ChannelLatencies latencies = latenciesFor(c.sampleRate, c.bufferFrames);
    EXPECT_EQ(latencies.input, c.input) << c.sampleRate << " Hz, " << c.bufferFrames << " frames";
    EXPECT_EQ(latencies.output, c.output) << c.sampleRate << " Hz, " << c.bufferFrames << " frames";
  }
}

class ChannelNames : public ::testing::Test {
 protected:
  void SetUp() override { fillChannelNameTable(table); }

  // The written name; also checks that every byte after its terminator was cleared.
  std::string nameOf(uint32_t model, bool isInput, long channel) {
    char name[kChannelNameLength];
    memset(name, 'x', sizeof(name));
    writeChannelName(table, model, isInput, channel, name);
    size_t length = strnlen(name, sizeof(name));
    EXPECT_LT(length, sizeof(name));
    for (size_t i = length; i < sizeof(name); ++i) {
      EXPECT_EQ(name[i], '\0') << "byte " << i << " of " << std::string(name, length);
    }
    return std::string(name, length);
  }

  const char* table[50];
};

TEST_F(ChannelNames, TableHoldsBothModelsInOrder) {
  const char* const expected[50] = {
      "MIC1", "MIC2",  "OTG3",  "OTG4",  "IN5",  "IN6",   "IN7",   "IN8",   "IN9",   "IN10",
      "IN11", "IN12",  "OUT1",  "OUT2",  "OUT3", "OUT4",  "OUT5",  "OUT6",  "OUT7",  "OUT8",
      "OUT9", "OUT10", "OUT11", "OUT12", "MIC1", "MIC2",  "OTG3",  "OTG4",  "IN5",   "IN6",
      "IN7",  "IN8",   "IN9",   "IN10",  "IN11", "IN12",  "OUT1",  "OUT2",  "OUT3",  "OUT4",
      "OUT5", "OUT6",  "OUT7",  "OUT8",  "OUT9", "OUT10", "OUT11", "OUT12", "OUT13", "OUT14"};
  for (int i = 0; i < 50; ++i) EXPECT_STREQ(table[i], expected[i]) << "entry " << i;
}

TEST_F(ChannelNames, ByModelSideAndChannel) {
  struct Case {
    uint32_t model;
    bool isInput;
    long channel;
    const char* expected;
  };
  const Case cases[] = {
      {1, true, 0, "MIC1"},
      {1, true, 1, "MIC2"},
      {1, true, 2, "OTG3"},
      {1, true, 4, "IN5"},
      {1, true, 11, "IN12"},
      {1, false, 0, "OUT1"},
      {1, false, 11, "OUT12"},
      {2, true, 0, "MIC1"},
      {2, true, 11, "IN12"},
      {2, false, 9, "OUT10"},
      {2, false, 12, "OUT13"},
      {2, false, 13, "OUT14"},
      // Beyond the model's table: the generic names.
      {1, true, 12, "IN 13"},
      {1, false, 12, "OUT 13"},
      {1, false, 13, "OUT 14"},
      {2, true, 12, "IN 13"},
      {2, false, 14, "OUT 15"},
      {2, false, 127, "OUT 128"},
      {1, true, 127, "IN 128"},
      // Any other model: the generic names from channel 0.
      {7, true, 0, "IN 1"},
      {7, false, 0, "OUT 1"},
      {0, true, 11, "IN 12"},
      {3, false, 13, "OUT 14"},
      {0xFFFFFFFF, true, 5, "IN 6"},
      // Never an index outside the table, whatever the channel.
      {1, true, -1, "IN 0"},
      {2, false, -13, "OUT -12"},
      {2, false, 1000, "OUT 1001"},
      {1, true, 2147483647, "IN 2147483648"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameOf(c.model, c.isInput, c.channel), c.expected)
        << "model " << c.model << (c.isInput ? " input " : " output ") << c.channel;
  }
}

}  // namespace
