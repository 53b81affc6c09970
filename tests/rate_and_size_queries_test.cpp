// Sample rates, clock sources, buffer sizes and latencies through the host's IASIO interface.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "queries_fixture.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool sameRate(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// --- canSampleRate ---

using CanSampleRateTest = QueryTest;

TEST_F(CanSampleRateTest, AnswersOkOrNoClockWithoutTraceOrDevice) {
  struct Case {
    double rate;
    ASIOError expected;
  };
  const Case cases[] = {
      {44100.0, ASE_OK},          {192000.0, ASE_OK},
      {44100.5, ASE_OK},          {0.0, ASE_OK},
      {192000.5, ASE_NoClock},    {384000.0, ASE_NoClock},
      {5 * 44100.0, ASE_NoClock}, {22050.0, ASE_NoClock},
      {kNaN, ASE_NoClock},        {kInf, ASE_NoClock},
      {-kInf, ASE_NoClock},       {4294944000.0, ASE_NoClock},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver->canSampleRate(c.rate), c.expected) << "rate " << c.rate;
  }
  EXPECT_TRUE(trace.lines().empty());
  EXPECT_EQ(kernel.createFileCalls(), 0);
  EXPECT_EQ(object().sampleRate, 44100.0) << "canSampleRate changed the rate";
}

// --- setSampleRate ---

struct RateChange {
  int calls = 0;
  double rate = 0.0;
  DWORD thread = 0;
  double driverRateDuringCall = 0.0;
  unsigned long flagsDuringCall = 0;
};
RateChange rateChange;
AsioQuorvex* changedDriver = nullptr;

void recordRateChange(ASIOSampleRate rate) {
  ++rateChange.calls;
  rateChange.rate = rate;
  rateChange.thread = GetCurrentThreadId();
  rateChange.driverRateDuringCall = changedDriver->sampleRate;
  rateChange.flagsDuringCall = changedDriver->asioTimeRecord.timeInfo.flags;
}

class SetSampleRateTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    rateChange = RateChange{};
    changedDriver = &object();
    callbacks.sampleRateDidChange = recordRateChange;
  }
  void TearDown() override {
    object().hostCallbacks = nullptr;
    QueryTest::TearDown();
  }

  ASIOCallbacks callbacks = {};
};

// Each rate against a device that runs at its whole rate, so the rows show the truncation, the
// trace and what is stored.
TEST_F(SetSampleRateTest, TruncatesForTheTestAndTheTraceAndStoresTheRateAsGiven) {
  struct Case {
    double rate;
    uint32_t device;
    ASIOError expected;
    const char* traced;
  };
  const Case cases[] = {
      {44100.0, 44100, ASE_OK, "44100"},
      {44100.5, 44100, ASE_OK, "44100"},
      {48000.999, 48000, ASE_OK, "48000"},
      {384000.0, 384000, ASE_OK, "384000"},  // no upper bound here
      {5 * 44100.0, 220500, ASE_OK, "220500"},
      {0.0, 0, ASE_OK, "0"},
      {4294944000.0, 4294944000u, ASE_OK, "-23296"},  // an unsigned multiple of 48000, traced %d
      // The low 32 bits of the 64-bit value pass the multiple test; the rate is not the device's.
      {4294967296.0 + 44100.0, 44100, ASE_NoClock, "44100"},
      {kNaN, 0, ASE_NoClock, "0"},
      {kInf, 0, ASE_NoClock, "0"},
      {1e19, 0, ASE_NoClock, "0"},
      {8000.0, 8000, ASE_NoClock, "8000"},
      {22050.0, 22050, ASE_NoClock, "22050"},
      {44099.9, 44099, ASE_NoClock, "44099"},
      {-1.0, 0, ASE_NoClock, "-1"},
      {-44100.0, 0, ASE_NoClock, "-44100"},  // 0xFFFF53BC is a multiple of neither base
  };
  for (const Case& c : cases) {
    AsioQuorvex& quorvex = object();
    quorvex.sampleRate = 12345.0;
    quorvex.asioTimeRecord.timeInfo.sampleRate = 12345.0;
    quorvex.asioTimeRecord.timeInfo.flags = 0;
    kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, c.device);
    trace.clear();

    EXPECT_EQ(driver->setSampleRate(c.rate), c.expected) << "rate " << c.rate;
    EXPECT_EQ(trace.lines(), Lines{std::string("ASIO  set Samplerate:  ") + c.traced})
        << "rate " << c.rate;
    double stored = c.expected == ASE_OK ? c.rate : 12345.0;
    EXPECT_TRUE(sameRate(quorvex.sampleRate, stored))
        << "rate " << c.rate << " stored " << quorvex.sampleRate.load();
    EXPECT_TRUE(sameRate(quorvex.asioTimeRecord.timeInfo.sampleRate, stored))
        << "rate " << c.rate << " in the time record "
        << quorvex.asioTimeRecord.timeInfo.sampleRate;
    EXPECT_EQ(quorvex.asioTimeRecord.timeInfo.flags,
              c.expected == ASE_OK ? static_cast<unsigned long>(kSampleRateChanged) : 0ul)
        << "rate " << c.rate;
  }
}

// The device runs at the rate its control panel set; a host asking for another one is refused
// and nothing changes, so it does not stream believing a rate the device is not at.
TEST_F(SetSampleRateTest, ARateOtherThanTheDevicesIsRefusedAndChangesNothing) {
  struct Case {
    uint32_t device;
    double rate;
  };
  const Case cases[] = {{48000, 44100.0},  {48000, 96000.0}, {44100, 48000.0},
                        {96000, 192000.0}, {0, 44100.0},     {44100, 0.0}};
  AsioQuorvex& quorvex = object();
  quorvex.hostCallbacks = &callbacks;
  const unsigned long valid = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
  for (const Case& c : cases) {
    kernel.reset();
    kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, c.device);
    quorvex.sampleRate = 12345.0;
    quorvex.asioTimeRecord.timeInfo.sampleRate = 12345.0;
    quorvex.asioTimeRecord.timeInfo.flags = valid;
    trace.clear();

    EXPECT_EQ(driver->setSampleRate(c.rate), ASE_NoClock)
        << "device at " << c.device << ", rate " << c.rate;
    EXPECT_EQ(trace.lines().size(), 1u) << "device at " << c.device << ", rate " << c.rate;
    EXPECT_EQ(quorvex.sampleRate, 12345.0) << "device at " << c.device << ", rate " << c.rate;
    EXPECT_EQ(quorvex.asioTimeRecord.timeInfo.sampleRate, 12345.0);
    EXPECT_EQ(quorvex.asioTimeRecord.timeInfo.flags, valid) << "no change is flagged";
    EXPECT_EQ(rateChange.calls, 0) << "device at " << c.device << ", rate " << c.rate;
    // Asked as the other queries ask: one request over a freshly opened handle.
    EXPECT_EQ(kernel.createFileCalls(), 1);
    ASSERT_EQ(kernel.exchanges().size(), 1u);
    EXPECT_EQ(kernel.exchanges()[0].code, IOCTL_ASIO_GET_SAMPLE_RATE);
  }
}

TEST_F(SetSampleRateTest, TellsTheHostOnceOnItsOwnThreadAfterTheChangeIsRecorded) {
  AsioQuorvex& quorvex = object();
  quorvex.hostCallbacks = &callbacks;
  quorvex.asioTimeRecord.timeInfo.flags =
      kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
  kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, 96000);

  ASSERT_EQ(driver->setSampleRate(96000.0), ASE_OK);
  EXPECT_EQ(rateChange.calls, 1);
  EXPECT_EQ(rateChange.rate, 96000.0);
  EXPECT_EQ(rateChange.thread, GetCurrentThreadId());
  EXPECT_EQ(rateChange.driverRateDuringCall, 96000.0);
  EXPECT_EQ(rateChange.flagsDuringCall, 0x17ul) << "the other flags are kept";

  // A refused rate tells the host nothing.
  EXPECT_EQ(driver->setSampleRate(32000.0), ASE_NoClock);
  EXPECT_EQ(rateChange.calls, 1);
  EXPECT_EQ(quorvex.sampleRate, 96000.0);
}

TEST_F(SetSampleRateTest, AcceptsWithoutAHostCallback) {
  callbacks.sampleRateDidChange = nullptr;
  object().hostCallbacks = &callbacks;
  EXPECT_EQ(driver->setSampleRate(48000.0), ASE_OK);
  object().hostCallbacks = nullptr;
  kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, 88200);
  EXPECT_EQ(driver->setSampleRate(88200.0), ASE_OK);
  EXPECT_EQ(object().sampleRate, 88200.0);
  EXPECT_EQ(rateChange.calls, 0);
}

TEST_F(SetSampleRateTest, AcceptsWhatCanSampleRateRefusesAboveTheBound) {
  kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, 384000);
  EXPECT_EQ(driver->canSampleRate(384000.0), ASE_NoClock);
  EXPECT_EQ(driver->setSampleRate(384000.0), ASE_OK);
}

TEST_F(SetSampleRateTest, ARateOfZeroLeavesHalfABufferOfLatency) {
  kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, 0);
  ASSERT_EQ(driver->setSampleRate(0.0), ASE_OK);
  EXPECT_EQ(object().sampleRate, 0.0);
  long input = kMarker, output = kMarker;
  ASSERT_EQ(driver->getLatencies(&input, &output), ASE_OK);
  EXPECT_EQ(input, 128);
  EXPECT_EQ(output, 128);
}

// --- getSampleRate ---

using GetSampleRateTest = QueryTest;

TEST_F(GetSampleRateTest, AnswersTheDeviceRateAndStoresIt) {
  AsioQuorvex& quorvex = object();
  quorvex.asioTimeRecord.timeInfo.flags = kSampleRateValid;
  quorvex.asioTimeRecord.timeInfo.sampleRate = 44100.0;
  static ASIOCallbacks callbacks = {};  // outlives the object, whatever fails below
  callbacks.sampleRateDidChange = [](ASIOSampleRate) { ADD_FAILURE() << "host was told"; };
  quorvex.hostCallbacks = &callbacks;

  ASIOSampleRate rate = 0.0;
  ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
  EXPECT_EQ(rate, 48000.0);
  EXPECT_EQ(quorvex.sampleRate, 48000.0);
  EXPECT_EQ(trace.lines(), Lines{"getSampleRate.\n"});
  ASSERT_EQ(kernel.exchanges().size(), 1u);
  EXPECT_EQ(kernel.exchanges()[0].code, IOCTL_ASIO_GET_SAMPLE_RATE);
  EXPECT_EQ(kernel.exchanges()[0].outputSize, 4u);
  EXPECT_EQ(quorvex.asioTimeRecord.timeInfo.flags, static_cast<unsigned long>(kSampleRateValid));
  EXPECT_EQ(quorvex.asioTimeRecord.timeInfo.sampleRate, 44100.0);
  quorvex.hostCallbacks = nullptr;
}

TEST_F(GetSampleRateTest, ReadsTheReplyAsUnsignedAndUnchecked) {
  struct Case {
    uint32_t device;
    double expected;
  };
  const Case cases[] = {
      {0x80000000u, 2147483648.0}, {0xFFFFFFFFu, 4294967295.0}, {0, 0.0}, {12345, 12345.0}};
  for (const Case& c : cases) {
    kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, c.device);
    ASIOSampleRate rate = -1.0;
    ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, c.expected) << "device " << c.device;
    EXPECT_EQ(object().sampleRate, c.expected);
  }
}

TEST_F(GetSampleRateTest, TheDeviceRateReplacesTheOneTheHostSet) {
  ASSERT_EQ(driver->setSampleRate(48000.0), ASE_OK);
  kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, 44100);
  ASIOSampleRate rate = 0.0;
  ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
  EXPECT_EQ(object().sampleRate, 44100.0);
}

// --- Clock sources ---

using ClockSourceTest = QueryTest;

TEST_F(ClockSourceTest, OneInternalSourceWhateverCountTheHostPasses) {
  ASIOClockSource clocks[2];
  memset(clocks, 0x5a, sizeof(clocks));
  long count = 5;
  ASSERT_EQ(driver->getClockSources(clocks, &count), ASE_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(clocks[0].index, 0);
  EXPECT_EQ(clocks[0].associatedChannel, -1);
  EXPECT_EQ(clocks[0].associatedGroup, -1);
  EXPECT_EQ(clocks[0].isCurrentSource, ASIOTrue);
  EXPECT_EQ(std::string(clocks[0].name, 9), std::string("Internal", 9));
  for (size_t i = 9; i < sizeof(clocks[0].name); ++i) {
    EXPECT_EQ(static_cast<unsigned char>(clocks[0].name[i]), 0x5a) << "name byte " << i;
  }
  const unsigned char* second = reinterpret_cast<const unsigned char*>(&clocks[1]);
  for (size_t i = 0; i < sizeof(clocks[1]); ++i) EXPECT_EQ(second[i], 0x5a) << "byte " << i;
  EXPECT_EQ(trace.lines(), Lines{"getClockSources.\n"});
  EXPECT_EQ(kernel.createFileCalls(), 0);
}

TEST_F(ClockSourceTest, SelectingSourceZeroFlagsTheChange) {
  AsioQuorvex& quorvex = object();
  quorvex.asioTimeRecord.timeInfo.flags = kSampleRateValid | kSampleRateChanged;
  EXPECT_EQ(driver->setClockSource(0), ASE_OK);
  EXPECT_EQ(quorvex.asioTimeRecord.timeInfo.flags, 0x34ul);
  EXPECT_EQ(trace.lines(), Lines{"setClockSource.\n"});
  EXPECT_EQ(kernel.createFileCalls(), 0);
}

TEST_F(ClockSourceTest, AnyOtherSourceIsNotPresent) {
  AsioQuorvex& quorvex = object();
  for (long index : {1L, -1L, 2L, 0x7fffffffL}) {
    trace.clear();
    EXPECT_EQ(driver->setClockSource(index), ASE_NotPresent) << "index " << index;
    EXPECT_EQ(trace.lines(), Lines{"setClockSource.\n"});
  }
  EXPECT_EQ(quorvex.asioTimeRecord.timeInfo.flags, 0ul);
}

// --- Buffer sizes and latencies ---

using BufferSizeTest = QueryTest;

TEST_F(BufferSizeTest, PassesTheDevicePreferenceThroughUnchecked) {
  for (uint32_t device : {256u, 0u, 4096u, 17u, 0xFFFFFFFFu}) {
    kernel.setWordReply(IOCTL_ASIO_GET_BUFFER_SIZE, device);
    trace.clear();
    long minimum = kMarker, maximum = kMarker, preferred = kMarker, granularity = kMarker;
    ASSERT_EQ(driver->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
    EXPECT_EQ(minimum, 32);
    EXPECT_EQ(maximum, 2048);
    EXPECT_EQ(preferred, static_cast<long>(device)) << "device " << device;
    EXPECT_EQ(granularity, 16);
    EXPECT_EQ(trace.lines(), Lines{"getBufferSize.\n"});
    EXPECT_EQ(object().bufferFrames, 256) << "the preference is not the created size";
  }
  std::vector<sim::Exchange> exchanges = kernel.exchanges();
  ASSERT_EQ(exchanges.size(), 5u);
  for (const sim::Exchange& exchange : exchanges) {
    EXPECT_EQ(exchange.code, IOCTL_ASIO_GET_BUFFER_SIZE);
    EXPECT_EQ(exchange.outputSize, 4u);
  }
  // One fresh handle per call; each earlier one closed by the next call.
  EXPECT_EQ(kernel.openCount(), 5);
  EXPECT_EQ(kernel.closeCount(), 4);
  EXPECT_EQ(kernel.openHandleCount(), 1);
}

using LatencyTest = QueryTest;

TEST_F(LatencyTest, BeforeAnyOtherCall) {
  long input = kMarker, output = kMarker;
  ASSERT_EQ(driver->getLatencies(&input, &output), ASE_OK);
  EXPECT_EQ(input, 216);
  EXPECT_EQ(output, 260);
  EXPECT_EQ(trace.lines(), Lines{"getLatencies.\n"});
  EXPECT_EQ(kernel.createFileCalls(), 0);
}

TEST_F(LatencyTest, FollowTheRateAndTheBufferSizeAsTheyStand) {
  struct Case {
    double sampleRate;
    long bufferFrames;
    long input;
    long output;
  };
  const Case cases[] = {{44100.0, 256, 216, 260},
                        {48000.0, 256, 224, 272},
                        {96000.0, 512, 448, 544},
                        {44100.0, 257, 216, 260}};
  for (const Case& c : cases) {
    object().sampleRate = c.sampleRate;
    object().bufferFrames = c.bufferFrames;
    long input = kMarker, output = kMarker;
    ASSERT_EQ(driver->getLatencies(&input, &output), ASE_OK);
    EXPECT_EQ(input, c.input) << c.sampleRate << " Hz, " << c.bufferFrames << " frames";
    EXPECT_EQ(output, c.output) << c.sampleRate << " Hz, " << c.bufferFrames << " frames";
  }
}

TEST_F(LatencyTest, FollowTheDeviceRate) {
  ASIOSampleRate rate = 0.0;
  ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
  long input = kMarker, output = kMarker;
  ASSERT_EQ(driver->getLatencies(&input, &output), ASE_OK);
  EXPECT_EQ(input, 224);
  EXPECT_EQ(output, 272);
}

}  // namespace
