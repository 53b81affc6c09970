// Loopback on the simulated hardware: what a host writes into an output half comes back on the
// input channel of the same number when that half is next due.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "support/streaming_fixture.h"

namespace {

using LoopbackTest = StreamingTest;

constexpr int kChannels = 4;

// Distinct for every switch, channel and frame.
int32_t sampleOf(long switchNumber, int channel, long frame) {
  return static_cast<int32_t>((switchNumber << 20) | (channel << 12) | frame);
}

TEST_F(LoopbackTest, OutputSamplesArriveIntactOnTheSameInputChannel) {
  clock.setStall(true);  // the test hands out the halves, one after the other
  clock.setLoopback(true);
  std::atomic<long> intact{0}, damaged{0}, silent{0};
  host->onSwitch = [&](long number, long half) {
    for (int channel = 0; channel < kChannels; ++channel) {
      const auto* in = static_cast<const int32_t*>(host->bufferInfos[channel].buffers[half]);
      auto* out = static_cast<int32_t*>(host->bufferInfos[kChannels + channel].buffers[half]);
      for (long frame = 0; frame < kFrames; ++frame) {
        if (number < 2) {
          // Nothing played yet: the input holds what createBuffers left.
          (in[frame] == 0 ? silent : damaged)++;
        } else {
          (in[frame] == sampleOf(number - 2, channel, frame) ? intact : damaged)++;
        }
        out[frame] = sampleOf(number, channel, frame);
      }
    }
  };
  ASSERT_EQ(host->createBuffers(kChannels, kChannels, kFrames), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);

  constexpr long kSwitches = 12;
  for (long n = 0; n < kSwitches; ++n) {
    ASSERT_TRUE(clock.signalEvent(static_cast<int>(n % 2)));
    ASSERT_TRUE(host->waitForSwitches(n + 1));
  }
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(silent, 2 * kChannels * kFrames);
  EXPECT_EQ(intact, (kSwitches - 2) * kChannels * kFrames);
}

}  // namespace
