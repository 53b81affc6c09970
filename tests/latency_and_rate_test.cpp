// What a host reads before it streams and then relies on: the latencies, by which it places
// recorded audio, and the sample rates it is told are supported, one of which it opens with.
// A double-buffered driver cannot deliver input sooner than one buffer after it was recorded,
// nor play output sooner than one buffer after it was written, so each direction reports at
// least one buffer plus its fixed part (2 ms in, 3 ms out). The rate is chosen in the panel:
// canSampleRate accepts exactly the device's own rate, which setSampleRate then accepts too.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "device/control_codes.h"
#include "support/host_fixture.h"

namespace {

struct LatencyCase {
  uint32_t rate;
  long frames;
};

void PrintTo(const LatencyCase& row, std::ostream* out) {
  *out << row.frames << " frames at " << row.rate << " Hz";
}

class LatencyTest : public HostTest, public ::testing::WithParamInterface<LatencyCase> {};

TEST_P(LatencyTest, EachDirectionReportsAtLeastOneBufferPlusItsFixedPart) {
  const LatencyCase& row = GetParam();
  kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, row.rate);
  ASIOSampleRate rate = 0;
  ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
  ASSERT_EQ(rate, static_cast<double>(row.rate));
  ASSERT_EQ(host->createBuffers(2, 2, row.frames), ASE_OK);

  long input = -1, output = -1;
  ASSERT_EQ(driver->getLatencies(&input, &output), ASE_OK);
  const long inputMinimum = row.frames + static_cast<long>(row.rate * 2 / 1000);
  const long outputMinimum = row.frames + static_cast<long>(row.rate * 3 / 1000);
  EXPECT_GE(input, inputMinimum) << "input latency in samples, at least one buffer + 2 ms";
  EXPECT_GE(output, outputMinimum) << "output latency in samples, at least one buffer + 3 ms";
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
}

INSTANTIATE_TEST_SUITE_P(BufferSizes,
                         LatencyTest,
                         ::testing::Values(LatencyCase{48000, 32},
                                           LatencyCase{48000, 256},
                                           LatencyCase{48000, 2048},
                                           LatencyCase{44100, 256}),
                         [](const ::testing::TestParamInfo<LatencyCase>& info) {
                           return std::to_string(info.param.frames) + "FramesAt" +
                                  std::to_string(info.param.rate);
                         });

const char* nameOf(ASIOError error) {
  switch (error) {
    case ASE_OK:
      return "ASE_OK";
    case ASE_NoClock:
      return "ASE_NoClock";
    case ASE_HWMalfunction:
      return "ASE_HWMalfunction";
    default:
      return "another code";
  }
}

// The rates a host may ask about: the family's table, and a few outside it.
const std::vector<double> kAskedRates = {8000,  22050, 32000,  44100, 48000,
                                         88200, 96000, 176400, 192000};

class RateTest : public HostTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(RateTest, CanSampleRateAcceptsExactlyTheDevicesRateAndSetSampleRateAgrees) {
  const uint32_t deviceRate = GetParam();
  kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, deviceRate);
  std::ostringstream wrong;
  for (double asked : kAskedRates) {
    const ASIOError can = driver->canSampleRate(asked);
    const ASIOError expected = asked == deviceRate ? ASE_OK : ASE_NoClock;
    if (can != expected) {
      wrong << "\n  canSampleRate(" << asked << ") = " << nameOf(can) << ", expected "
            << nameOf(expected);
    }
    const ASIOError set = driver->setSampleRate(asked);
    if ((set == ASE_OK) != (can == ASE_OK)) {
      wrong << "\n  setSampleRate(" << asked << ") = " << nameOf(set)
            << " but canSampleRate = " << nameOf(can);
    }
  }
  EXPECT_TRUE(wrong.str().empty()) << "with the device at " << deviceRate << " Hz:" << wrong.str();
}

INSTANTIATE_TEST_SUITE_P(DeviceRates,
                         RateTest,
                         ::testing::Values(44100u, 48000u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return "DeviceAt" + std::to_string(info.param);
                         });

using RateQueriesTest = HostTest;

// No device present: canSampleRate answers as getSampleRate does then.
TEST_F(RateQueriesTest, WithoutADeviceCanSampleRateAnswersAsGetSampleRate) {
  kernel.setInterfacePaths({});
  ASIOSampleRate rate = 0;
  const ASIOError get = driver->getSampleRate(&rate);
  ASSERT_EQ(get, ASE_HWMalfunction);
  for (double asked : kAskedRates) {
    const ASIOError can = driver->canSampleRate(asked);
    EXPECT_EQ(can, get) << "canSampleRate(" << asked << ") = " << nameOf(can)
                        << " without a device, getSampleRate = " << nameOf(get);
  }
}

}  // namespace
