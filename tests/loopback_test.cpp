// Loopback on the simulated hardware, through the driver: what a host writes into an output half
// comes back on the input channel of the same number as from a real double-buffered device with
// converters, loopbackRoundTripFrames (two buffers and the converters' fixed delay) later in the
// host's stream of samples, every sample intact.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "device/control_codes.h"
#include "support/streaming_fixture.h"

namespace {

// Output channels, the buffer size and the rate of one run; each output comes back on the input
// channel of the same number.
struct LoopbackCase {
  const char* name;
  std::vector<long> channels;
  long frames;
  uint32_t deviceChannels;  // inputs and outputs that the hardware plays and records
  uint32_t rate;
  long roundTrip;  // frames from a sample written to the same sample read
};

class LoopbackTest : public StreamingTest, public ::testing::WithParamInterface<LoopbackCase> {};

// Distinct for every position in the host's stream and every channel, and never 0.
int32_t sampleOf(long position, long channel) {
  return static_cast<int32_t>((channel << 24) ^ (position + 1));
}

TEST_P(LoopbackTest, OutputSamplesArriveIntactOnTheSameInputChannelAfterTheRoundTrip) {
  const LoopbackCase& c = GetParam();
  ASSERT_EQ(
      static_cast<long>(sim::loopbackRoundTripFrames(c.rate, static_cast<uint32_t>(c.frames))),
      c.roundTrip);
  const int count = static_cast<int>(c.channels.size());
  kernel.setChannels(c.deviceChannels, c.deviceChannels);
  kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, c.rate);
  clock.setStall(true);  // the test hands out the halves, one after the other
  clock.setLoopback(true);
  std::atomic<long> intact{0}, damaged{0}, silent{0};
  host->onSwitch = [&](long number, long half) {
    for (int i = 0; i < count; ++i) {
      const auto* in = static_cast<const int32_t*>(host->bufferInfos[i].buffers[half]);
      auto* out = static_cast<int32_t*>(host->bufferInfos[count + i].buffers[half]);
      for (long frame = 0; frame < c.frames; ++frame) {
        const long position = number * c.frames + frame;
        if (position < c.roundTrip) {
          // Nothing written has come back yet: the input holds what createBuffers left, or the
          // silence that the converters carried before the first played sample.
          (in[frame] == 0 ? silent : damaged)++;
        } else {
          (in[frame] == sampleOf(position - c.roundTrip, c.channels[i]) ? intact : damaged)++;
        }
        out[frame] = sampleOf(position, c.channels[i]);
      }
    }
  };
  ASSERT_EQ(host->createBuffersOn(c.channels, c.frames), ASE_OK);
#if defined(_WIN64)
  // The simulated kernel driver maps the areas above 4 GiB: every bit of the address counts.
  for (int i = 0; i < 2 * count; ++i) {
    for (void* buffer : host->bufferInfos[i].buffers) {
      EXPECT_GE(reinterpret_cast<uintptr_t>(buffer), uintptr_t{1} << 32) << buffer;
    }
  }
#endif
  ASSERT_EQ(driver->start(), ASE_OK);

  // Eight buffers' worth of samples back after the round trip.
  const long switches = (c.roundTrip + c.frames - 1) / c.frames + 8;
  for (long n = 0; n < switches; ++n) {
    ASSERT_TRUE(clock.signalEvent(static_cast<int>(n % 2)));
    ASSERT_TRUE(host->waitForSwitches(n + 1));
  }
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(silent, count * c.roundTrip);
  EXPECT_EQ(intact, count * (switches * c.frames - c.roundTrip));

  // What the driver reports is what a host measures: a recording placed by the reported
  // latencies lines up with what was played.
  ASIOSampleRate rate = 0;
  ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
  long input = 0, output = 0;
  ASSERT_EQ(driver->getLatencies(&input, &output), ASE_OK);
  EXPECT_EQ(input + output, c.roundTrip) << "reported " << input << " in, " << output << " out";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts,
    LoopbackTest,
    ::testing::Values(
        LoopbackCase{"FirstFourChannels", {0, 1, 2, 3}, 128, 12, 48000, 2 * 128 + 96 + 144},
        // The converters' delay is 7.5 buffers of the smallest size.
        LoopbackCase{"SmallestSize", {0, 5}, 32, 12, 48000, 2 * 32 + 240},
        LoopbackCase{"At44100", {2, 3}, 256, 12, 44100, 2 * 256 + 88 + 132},
        LoopbackCase{"At88200", {0, 11}, 64, 12, 88200, 2 * 64 + 176 + 264},
        // The last bytes of each area, at the largest size.
        LoopbackCase{"LargestSizeUpToChannel127",
                     {0, 1, 126, 127},
                     2048,
                     128,
                     192000,
                     2 * 2048 + 960}),
    [](const ::testing::TestParamInfo<LoopbackCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
