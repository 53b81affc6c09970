// The layout of the shared areas: where each half of each channel begins, for each buffer size.
#include <gtest/gtest.h>

#include <ostream>

#include "streaming/buffer_layout.h"

namespace {

struct HalfCase {
  uint32_t channel;
  uint32_t frames;
  uint32_t half;
  size_t offset;
};

void PrintTo(const HalfCase& c, std::ostream* os) {
  *os << "channel " << c.channel << ", " << c.frames << " frames, half " << c.half;
}

const HalfCase kHalfCases[] = {
    {0, 256, 0, 0},
    {0, 256, 1, 1024},
    {3, 256, 0, 6144},
    {3, 256, 1, 7168},
    {1, 1, 0, 8},
    {1, 1, 1, 12},
    // Sizes off the granularity are laid out all the same.
    {5, 3, 1, 132},
    {127, 32, 0, 32512},
    {127, 2048, 0, 2080768},
    {127, 2048, 1, 2088960},
};

class BufferHalfOffsetTest : public ::testing::TestWithParam<HalfCase> {};

TEST_P(BufferHalfOffsetTest, BeginsWhereTheLayoutPutsIt) {
  const HalfCase& c = GetParam();
  EXPECT_EQ(bufferHalfOffset(c.channel, c.frames, c.half), c.offset);
}

INSTANTIATE_TEST_SUITE_P(Table, BufferHalfOffsetTest, ::testing::ValuesIn(kHalfCases));

TEST(BufferLayoutTest, ChannelSizesAndTheAreaThatHoldsEveryChannelAtTheLargestSize) {
  EXPECT_EQ(halfBytes(256), 1024u);
  EXPECT_EQ(channelBytes(256), 2048u);
  EXPECT_EQ(channelBytes(2048), 16384u);
  // Channel 127 at 2048 frames ends exactly where the area ends.
  EXPECT_EQ(bufferHalfOffset(127, 2048, 1) + halfBytes(2048), kSharedAreaBytes);
  EXPECT_EQ(kSharedAreaBytes, 2097152u);
}

}  // namespace
