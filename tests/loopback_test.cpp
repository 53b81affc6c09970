// Loopback on the simulated hardware: what a host writes into an output half comes back on the
// input channel of the same number when that half is next due.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "support/streaming_fixture.h"

namespace {

// Output channels and the buffer size of one run; each output comes back on the input channel of
// the same number.
struct LoopbackCase {
  const char* name;
  std::vector<long> channels;
  long frames;
  uint32_t deviceChannels;  // inputs and outputs that the hardware plays and records
};

class LoopbackTest : public StreamingTest, public ::testing::WithParamInterface<LoopbackCase> {};

// Distinct for every switch, channel and frame.
int32_t sampleOf(long switchNumber, long channel, long frame) {
  return static_cast<int32_t>((switchNumber << 24) ^ (channel << 12) ^ frame);
}

TEST_P(LoopbackTest, OutputSamplesArriveIntactOnTheSameInputChannel) {
  const std::vector<long>& channels = GetParam().channels;
  const long frames = GetParam().frames;
  const int count = static_cast<int>(channels.size());
  kernel.setChannels(GetParam().deviceChannels, GetParam().deviceChannels);
  clock.setStall(true);  // the test hands out the halves, one after the other
  clock.setLoopback(true);
  std::atomic<long> intact{0}, damaged{0}, silent{0};
  host->onSwitch = [&](long number, long half) {
    for (int i = 0; i < count; ++i) {
      const auto* in = static_cast<const int32_t*>(host->bufferInfos[i].buffers[half]);
      auto* out = static_cast<int32_t*>(host->bufferInfos[count + i].buffers[half]);
      for (long frame = 0; frame < frames; ++frame) {
        if (number < 2) {
          // Nothing played yet: the input holds what createBuffers left.
          (in[frame] == 0 ? silent : damaged)++;
        } else {
          (in[frame] == sampleOf(number - 2, channels[i], frame) ? intact : damaged)++;
        }
        out[frame] = sampleOf(number, channels[i], frame);
      }
    }
  };
  ASSERT_EQ(host->createBuffersOn(channels, frames), ASE_OK);
#if defined(_WIN64)
  // The simulated kernel driver maps the areas above 4 GiB: every bit of the address counts.
  for (int i = 0; i < 2 * count; ++i) {
    for (void* buffer : host->bufferInfos[i].buffers) {
      EXPECT_GE(reinterpret_cast<uintptr_t>(buffer), uintptr_t{1} << 32) << buffer;
    }
  }
#endif
  ASSERT_EQ(driver->start(), ASE_OK);

  constexpr long kSwitches = 12;
  for (long n = 0; n < kSwitches; ++n) {
    ASSERT_TRUE(clock.signalEvent(static_cast<int>(n % 2)));
    ASSERT_TRUE(host->waitForSwitches(n + 1));
  }
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(silent, 2 * count * frames);
  EXPECT_EQ(intact, (kSwitches - 2) * count * frames);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts,
    LoopbackTest,
    ::testing::Values(LoopbackCase{"FirstFourChannels", {0, 1, 2, 3}, 128, 12},
                      // The last bytes of each area, at the largest size.
                      LoopbackCase{"LargestSizeUpToChannel127", {0, 1, 126, 127}, 2048, 128}),
    [](const ::testing::TestParamInfo<LoopbackCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
