// Sample rates, clock sources, buffer sizes and latencies through the host's IASIO interface.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "queries_fixture.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// --- canSampleRate ---

using CanSampleRateTest = QueryTest;

// Only the rate the device runs at is offered; a rate of no base family is refused without
// asking the device. Asking traces nothing and changes no rate.
TEST_F(CanSampleRateTest, AnswersOkExactlyForTheDevicesRate) {
  struct Case {
    uint32_t device;
    double rate;
    ASIOError expected;
    bool asksDevice;
  };
  const Case cases[] = {
      {48000, 48000.0, ASE_OK, true},
      {48000, 48000.5, ASE_OK, true},  // the fraction is dropped
      {48000, 44100.0, ASE_NoClock, true},
      {48000, 96000.0, ASE_NoClock, true},
      {48000, 192000.0, ASE_NoClock, true},
      {48000, 0.0, ASE_NoClock, true},
      {48000, 47999.9, ASE_NoClock, true},
      {44100, 44100.0, ASE_OK, true},
      {44100, 48000.0, ASE_NoClock, true},
      {384000, 384000.0, ASE_OK, true},  // no upper bound
      {0, 0.0, ASE_OK, true},
      {22050, 22050.0, ASE_NoClock, true},  // the device's, but a multiple of neither base
      {4294944000u, 4294944000.0, ASE_OK, true},
      {44100, 4294967296.0 + 44100.0, ASE_NoClock, true},  // the device's low 32 bits
      {0, kNaN, ASE_NoClock, true},                        // low 32 bits 0, a multiple
      {0xFFFFFFFFu, kInf, ASE_NoClock, true},
      {0, -kInf, ASE_NoClock, true},
  };
  int asked = 0;
  for (const Case& c : cases) {
    kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, c.device);
    EXPECT_EQ(driver->canSampleRate(c.rate), c.expected)
        << "device at " << c.device << ", rate " << c.rate;
    if (c.asksDevice) ++asked;
    EXPECT_EQ(kernel.createFileCalls(), asked)
        << "device at " << c.device << ", rate " << c.rate << ": asked over a fresh handle";
  }
  EXPECT_EQ(trace.lines(), Lines{});
  const std::vector<DWORD> codes = kernel.exchangedCodes();
  EXPECT_EQ(codes, std::vector<DWORD>(asked, IOCTL_ASIO_GET_SAMPLE_RATE));
  EXPECT_EQ(latencies(), kFirstLatencies) << "canSampleRate changed the rate";
}

// --- setSampleRate ---

struct RateChange {
  int calls = 0;
  double rate = 0.0;
  DWORD thread = 0;
  ChannelLatencies latenciesDuringCall = {kMarker, kMarker};
};
RateChange rateChange;
IASIO* changedDriver = nullptr;

void recordRateChange(ASIOSampleRate rate) {
  ++rateChange.calls;
  rateChange.rate = rate;
  rateChange.thread = GetCurrentThreadId();
  changedDriver->getLatencies(&rateChange.latenciesDuringCall.input,
                              &rateChange.latenciesDuringCall.output);
}

long noTimeInfo(long, long, void*, double*) { return 0; }

class SetSampleRateTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    rateChange = RateChange{};
    changedDriver = driver;
  }

  // Buffers on input 0 for callbacks of the test's own.
  ASIOError createBuffersFor(ASIOCallbacks* callbacks) {
    ASIOBufferInfo info = {ASIOTrue, 0, {}};
    return driver->createBuffers(&info, 1, 256, callbacks);
  }
};

// Each rate against a device that runs at its whole rate, so the rows show the truncation, the
// trace, the rate the driver keeps (its latencies) and what the next switch shows the host.
TEST_F(SetSampleRateTest, TruncatesForTheTestAndTheTraceAndKeepsTheRateAsGiven) {
  struct Case {
    double rate;
    uint32_t device;
    ASIOError expected;
    const char* traced;
  };
  const Case cases[] = {
      {44100.0, 44100, ASE_OK, "44100"},
      {44100.5, 44100, ASE_OK, "44100"},
      {384000.0, 384000, ASE_OK, "384000"},  // no upper bound here
      {5 * 44100.0, 220500, ASE_OK, "220500"},
      {0.0, 0, ASE_OK, "0"},
      {4294944000.0, 4294944000u, ASE_OK, "-23296"},  // an unsigned multiple of 48000, traced %d
      // Last before the refused rows, which show the rate kept with its fraction.
      {48000.999, 48000, ASE_OK, "48000"},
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
  double driverRate = 44100.0;
  long told = 0;  // sampleRateDidChange calls the host should have had
  for (const Case& c : cases) {
    // The record starts with the driver's rate as it stands.
    ASSERT_EQ(createTimeInfoBuffers(), ASE_OK);
    const ChannelLatencies before = latencies();
    kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, c.device);
    trace.clear();

    EXPECT_EQ(driver->setSampleRate(c.rate), c.expected) << "rate " << c.rate;
    EXPECT_EQ(trace.lines(), Lines{std::string("ASIO  set Samplerate:  ") + c.traced})
        << "rate " << c.rate;
    const bool accepted = c.expected == ASE_OK;
    if (accepted) {
      driverRate = c.rate;
      ++told;
    }
    EXPECT_EQ(host->sampleRateChangeCount(), told) << "rate " << c.rate;
    EXPECT_EQ(latencies(), accepted ? latenciesFor(c.rate, 256) : before) << "rate " << c.rate;
    const SeenRecord seen = firstSwitchRecord();
    EXPECT_EQ(seen.sampleRate, driverRate) << "rate " << c.rate;
    EXPECT_EQ(seen.flags, kFreshRecordFlags | (accepted ? kSampleRateChanged : 0ul))
        << "rate " << c.rate;
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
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
  for (const Case& c : cases) {
    kernel.reset();
    ASSERT_EQ(createTimeInfoBuffers(), ASE_OK);
    kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, c.device);
    kernel.clearExchanges();
    const int opens = kernel.createFileCalls();
    trace.clear();

    EXPECT_EQ(driver->setSampleRate(c.rate), ASE_NoClock)
        << "device at " << c.device << ", rate " << c.rate;
    EXPECT_EQ(trace.lines().size(), 1u) << "device at " << c.device << ", rate " << c.rate;
    // Asked as the other queries ask: one request over a freshly opened handle.
    EXPECT_EQ(kernel.createFileCalls(), opens + 1);
    EXPECT_EQ(kernel.exchangedCodes(), std::vector<DWORD>{IOCTL_ASIO_GET_SAMPLE_RATE});
    EXPECT_EQ(latencies(), kFirstLatencies) << "device at " << c.device << ", rate " << c.rate;
    const SeenRecord seen = firstSwitchRecord();
    EXPECT_EQ(seen.sampleRate, 44100.0);
    EXPECT_EQ(seen.flags, kFreshRecordFlags) << "no change is flagged";
    EXPECT_EQ(host->sampleRateChangeCount(), 0) << "device at " << c.device << ", rate " << c.rate;
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
  }
}

TEST_F(SetSampleRateTest, TellsTheHostOnceOnItsOwnThreadAfterTheChangeIsRecorded) {
  static ASIOCallbacks callbacks = {};  // outlives the object, whatever fails below
  callbacks.sampleRateDidChange = recordRateChange;
  callbacks.asioMessage = noTimeInfo;
  ASSERT_EQ(createBuffersFor(&callbacks), ASE_OK);
  kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, 96000);

  ASSERT_EQ(driver->setSampleRate(96000.0), ASE_OK);
  EXPECT_EQ(rateChange.calls, 1);
  EXPECT_EQ(rateChange.rate, 96000.0);
  EXPECT_EQ(rateChange.thread, GetCurrentThreadId());
  EXPECT_EQ(rateChange.latenciesDuringCall, latenciesFor(96000.0, 256));

  // A refused rate tells the host nothing.
  EXPECT_EQ(driver->setSampleRate(32000.0), ASE_NoClock);
  EXPECT_EQ(rateChange.calls, 1);
  EXPECT_EQ(latencies(), latenciesFor(96000.0, 256));
}

TEST_F(SetSampleRateTest, AcceptsWithoutAHostCallback) {
  static ASIOCallbacks callbacks = {};  // no sampleRateDidChange
  callbacks.asioMessage = noTimeInfo;
  ASSERT_EQ(createBuffersFor(&callbacks), ASE_OK);
  EXPECT_EQ(driver->setSampleRate(48000.0), ASE_OK);
  ASSERT_EQ(driver->disposeBuffers(), ASE_OK);  // no callbacks at all
  kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, 88200);
  EXPECT_EQ(driver->setSampleRate(88200.0), ASE_OK);
  EXPECT_EQ(latencies(), latenciesFor(88200.0, 256));
  EXPECT_EQ(rateChange.calls, 0);
}

// canSampleRate offers what setSampleRate takes, and nothing else.
TEST_F(SetSampleRateTest, AcceptsExactlyWhatCanSampleRateOffers) {
  struct Case {
    uint32_t device;
    double rate;
    ASIOError expected;
  };
  const Case cases[] = {
      {48000, 48000.0, ASE_OK},
      {48000, 44100.0, ASE_NoClock},
      {384000, 384000.0, ASE_OK},
      {44100, 44100.5, ASE_OK},
      {0, 0.0, ASE_OK},
      {22050, 22050.0, ASE_NoClock},
      {96000, 48000.0, ASE_NoClock},
      {0, kNaN, ASE_NoClock},
  };
  for (const Case& c : cases) {
    kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, c.device);
    EXPECT_EQ(driver->canSampleRate(c.rate), c.expected)
        << "device at " << c.device << ", rate " << c.rate;
    EXPECT_EQ(driver->setSampleRate(c.rate), c.expected)
        << "device at " << c.device << ", rate " << c.rate;
  }
}

TEST_F(SetSampleRateTest, ARateOfZeroLeavesOneBufferOfLatency) {
  kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, 0);
  ASSERT_EQ(driver->setSampleRate(0.0), ASE_OK);
  EXPECT_EQ(latencies(), (ChannelLatencies{256, 256}));
}

// --- getSampleRate ---

using GetSampleRateTest = QueryTest;

// The driver keeps the device's rate (its latencies follow it), but the host is not told of a
// change and the time-info record keeps the rate it started with.
TEST_F(GetSampleRateTest, AnswersTheDeviceRateAndKeepsIt) {
  ASSERT_EQ(createTimeInfoBuffers(), ASE_OK);
  kernel.clearExchanges();
  trace.clear();

  ASIOSampleRate rate = 0.0;
  ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
  EXPECT_EQ(rate, 48000.0);
  EXPECT_EQ(trace.lines(), Lines{"getSampleRate.\n"});
  ASSERT_EQ(kernel.exchanges().size(), 1u);
  EXPECT_EQ(kernel.exchanges()[0].code, IOCTL_ASIO_GET_SAMPLE_RATE);
  EXPECT_EQ(kernel.exchanges()[0].outputSize, 4u);
  EXPECT_EQ(latencies(), latenciesFor(48000.0, 256));
  const SeenRecord seen = firstSwitchRecord();
  EXPECT_EQ(seen.sampleRate, 44100.0);
  EXPECT_EQ(seen.flags, kFreshRecordFlags);
  EXPECT_EQ(host->sampleRateChangeCount(), 0) << "host was told";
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
    EXPECT_EQ(latencies(), latenciesFor(c.expected, 256)) << "device " << c.device;
  }
}

TEST_F(GetSampleRateTest, TheDeviceRateReplacesTheOneTheHostSet) {
  ASSERT_EQ(driver->setSampleRate(48000.0), ASE_OK);
  EXPECT_EQ(latencies(), latenciesFor(48000.0, 256));
  kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, 44100);
  ASIOSampleRate rate = 0.0;
  ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
  EXPECT_EQ(latencies(), latenciesFor(44100.0, 256));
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

// The clock source change is flagged beside a rate change already pending, which stays.
TEST_F(ClockSourceTest, SelectingSourceZeroFlagsTheChange) {
  ASSERT_EQ(createTimeInfoBuffers(), ASE_OK);
  ASSERT_EQ(driver->setSampleRate(48000.0), ASE_OK);
  const int opens = kernel.createFileCalls();
  trace.clear();
  EXPECT_EQ(driver->setClockSource(0), ASE_OK);
  EXPECT_EQ(trace.lines(), Lines{"setClockSource.\n"});
  EXPECT_EQ(kernel.createFileCalls(), opens);
  EXPECT_EQ(firstSwitchRecord().flags,
            kFreshRecordFlags | kSampleRateChanged | kClockSourceChanged);
}

TEST_F(ClockSourceTest, AnyOtherSourceIsNotPresent) {
  ASSERT_EQ(createTimeInfoBuffers(), ASE_OK);
  for (long index : {1L, -1L, 2L, 0x7fffffffL}) {
    trace.clear();
    EXPECT_EQ(driver->setClockSource(index), ASE_NotPresent) << "index " << index;
    EXPECT_EQ(trace.lines(), Lines{"setClockSource.\n"});
  }
  EXPECT_EQ(firstSwitchRecord().flags, kFreshRecordFlags);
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
    EXPECT_EQ(latencies(), kFirstLatencies) << "the preference is not the created size";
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
  EXPECT_EQ(input, 344);
  EXPECT_EQ(output, 388);
  EXPECT_EQ(trace.lines(), Lines{"getLatencies.\n"});
  EXPECT_EQ(kernel.createFileCalls(), 0);
}

// The latest rate, whether the device reported it or the host set it, and the latest created
// buffer size.
TEST_F(LatencyTest, FollowTheRateAndTheBufferSizeAsTheyStand) {
  struct Case {
    uint32_t deviceRate;
    bool setByHost;
    long bufferFrames;
    ChannelLatencies expected;
  };
  const Case cases[] = {{44100, false, 256, {344, 388}},
                        {48000, true, 256, {352, 400}},
                        {96000, false, 512, {704, 800}},
                        {44100, true, 257, {345, 389}},
                        {48000, false, 32, {128, 176}}};
  for (const Case& c : cases) {
    kernel.setWordReply(IOCTL_ASIO_GET_SAMPLE_RATE, c.deviceRate);
    ASIOSampleRate rate = 0.0;
    ASSERT_EQ(c.setByHost ? driver->setSampleRate(c.deviceRate) : driver->getSampleRate(&rate),
              ASE_OK);
    ASSERT_EQ(host->createBuffers(1, 1, c.bufferFrames), ASE_OK);
    EXPECT_EQ(latencies(), c.expected) << c.deviceRate << " Hz, " << c.bufferFrames << " frames";
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
  }
}

TEST_F(LatencyTest, FollowTheDeviceRate) {
  ASIOSampleRate rate = 0.0;
  ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
  EXPECT_EQ(latencies(), (ChannelLatencies{352, 400}));
}

}  // namespace
