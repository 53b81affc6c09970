// createBuffers and disposeBuffers through the driver's IASIO interface, over the simulated
// kernel driver's shared-memory areas.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/gbk_texts.h"
#include "driver/asio_quorvex.h"
#include "sim/shared_memory_areas.h"
#include "streaming/buffer_layout.h"
#include "streaming/buffers.h"
#include "support/driver_fixture.h"
#include "support/trace_capture.h"

namespace {

using Lines = std::vector<std::string>;

void* const kMarker = reinterpret_cast<void*>(0xdeadbeef);
constexpr uint8_t kPlanted = 0xa5;
constexpr uint8_t kRecordMarker = 0xee;

// --- The host's callbacks: asioMessage records each call and answers as the test says. ---

struct AsioMessageCall {
  long selector;
  long value;
  void* message;
  double* opt;
};

std::vector<AsioMessageCall> asioMessageCalls;
long asioMessageAnswer = 1;

long recordAsioMessage(long selector, long value, void* message, double* opt) {
  asioMessageCalls.push_back({selector, value, message, opt});
  return asioMessageAnswer;
}
void hostBufferSwitch(long, ASIOBool) {}
void hostSampleRateDidChange(ASIOSampleRate) {}
ASIOTime* hostBufferSwitchTimeInfo(ASIOTime* params, long, ASIOBool) { return params; }

ASIOBufferInfo bufferRequest(bool isInput, long channel) {
  return {isInput ? ASIOTrue : ASIOFalse, channel, {kMarker, kMarker}};
}

const char* directionName(bool isInput) { return isInput ? "input" : "output"; }

// First offset in [begin, end) of `bytes` that does not hold `value`; end when all do.
size_t firstByteNot(const uint8_t* bytes, size_t begin, size_t end, uint8_t value) {
  for (size_t offset = begin; offset < end; ++offset) {
    if (bytes[offset] != value) return offset;
  }
  return end;
}

class CreateBuffersTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    asioMessageCalls.clear();
    asioMessageAnswer = 1;
    plantBothAreas();
  }

  AsioQuorvex* object() { return static_cast<AsioQuorvex*>(driver); }
  static uint8_t* area(bool isInput) { return sim::SharedMemoryAreas::instance().area(isInput); }
  static void plantBothAreas() {
    for (bool isInput : {true, false}) memset(area(isInput), kPlanted, kSharedAreaBytes);
  }

  ASIOError create(std::vector<ASIOBufferInfo>& requests, long frames) {
    return driver->createBuffers(requests.data(), static_cast<long>(requests.size()), frames,
                                 &callbacks);
  }

  ASIOCallbacks callbacks{hostBufferSwitch, hostSampleRateDidChange, recordAsioMessage,
                          hostBufferSwitchTimeInfo};
  TraceCapture trace;
};

// --- The layout ---

TEST_F(CreateBuffersTest, Channel3At256FramesGetsItsHalvesAndOnlyItsBytesAreZeroed) {
  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 3), bufferRequest(false, 3)};
  ASSERT_EQ(create(requests, 256), ASE_OK);

  for (const ASIOBufferInfo& request : requests) {
    const bool isInput = request.isInput != 0;
    SCOPED_TRACE(directionName(isInput));
    uint8_t* start = area(isInput);
    EXPECT_EQ(request.buffers[0], start + 6144);
    EXPECT_EQ(request.buffers[1], start + 7168);
    EXPECT_EQ(firstByteNot(start, 0, 6144, kPlanted), 6144u);
    EXPECT_EQ(firstByteNot(start, 6144, 8192, 0), 8192u);
    EXPECT_EQ(firstByteNot(start, 8192, kSharedAreaBytes, kPlanted), kSharedAreaBytes);

    DirectionBuffers& made = object()->buffersOf(isInput);
    EXPECT_EQ(made.activeCount, 1);
    EXPECT_EQ(made.channelMap[0], 3);
    EXPECT_EQ(made.buffers[0][0], request.buffers[0]);
    EXPECT_EQ(made.buffers[0][1], request.buffers[1]);
  }
  EXPECT_EQ(object()->bufferFrames, 256);
  EXPECT_EQ(currentBufferFrames, 256);
  EXPECT_EQ(trace.lines(), Lines{});
}

TEST_F(CreateBuffersTest, ChannelsSitByNumberWhateverWasAskedInBetween) {
  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 5), bufferRequest(false, 0),
                                          bufferRequest(true, 1), bufferRequest(false, 9),
                                          bufferRequest(true, 127)};
  ASSERT_EQ(create(requests, 64), ASE_OK);

  for (const ASIOBufferInfo& request : requests) {
    const bool isInput = request.isInput != 0;
    SCOPED_TRACE(std::string(directionName(isInput)) + " channel " +
                 std::to_string(request.channelNum));
    uint8_t* channelStart = area(isInput) + 512 * request.channelNum;
    EXPECT_EQ(request.buffers[0], channelStart);
    EXPECT_EQ(request.buffers[1], channelStart + 256);
  }
  // Each direction is numbered in its own order of appearance.
  EXPECT_EQ(object()->input.activeCount, 3);
  EXPECT_EQ(object()->input.channelMap[0], 5);
  EXPECT_EQ(object()->input.channelMap[1], 1);
  EXPECT_EQ(object()->input.channelMap[2], 127);
  EXPECT_EQ(object()->input.buffers[2][0], requests[4].buffers[0]);
  EXPECT_EQ(object()->output.activeCount, 2);
  EXPECT_EQ(object()->output.channelMap[0], 0);
  EXPECT_EQ(object()->output.channelMap[1], 9);
  EXPECT_EQ(object()->output.buffers[1][1], requests[3].buffers[1]);
}

class BufferSizeTest : public CreateBuffersTest, public ::testing::WithParamInterface<long> {};

TEST_P(BufferSizeTest, EverySizeUpTo2048IsLaidOutAsItComes) {
  const long frames = GetParam();
  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 126), bufferRequest(false, 126)};
  ASSERT_EQ(create(requests, frames), ASE_OK);

  const size_t begin = 8 * frames * 126;
  const size_t end = begin + 8 * frames;
  for (const ASIOBufferInfo& request : requests) {
    const bool isInput = request.isInput != 0;
    SCOPED_TRACE(directionName(isInput));
    uint8_t* start = area(isInput);
    EXPECT_EQ(request.buffers[0], start + begin);
    EXPECT_EQ(request.buffers[1], start + begin + 4 * frames);
    EXPECT_EQ(firstByteNot(start, 0, begin, kPlanted), begin);
    EXPECT_EQ(firstByteNot(start, begin, end, 0), end);
    EXPECT_EQ(firstByteNot(start, end, kSharedAreaBytes, kPlanted), kSharedAreaBytes);
  }
  EXPECT_EQ(object()->bufferFrames, frames);
  EXPECT_EQ(currentBufferFrames, frames);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BufferSizeTest, ::testing::Values(1, 3, 32, 100, 2048));

TEST_F(CreateBuffersTest, LargestSizeAtChannel127EndsOnTheLastByteBeforeTheGuardPage) {
  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 127), bufferRequest(false, 127)};
  ASSERT_EQ(create(requests, 2048), ASE_OK);

  for (const ASIOBufferInfo& request : requests) {
    const bool isInput = request.isInput != 0;
    SCOPED_TRACE(directionName(isInput));
    uint8_t* start = area(isInput);
    EXPECT_EQ(static_cast<uint8_t*>(request.buffers[1]) + 4 * 2048, start + kSharedAreaBytes);
    EXPECT_EQ(firstByteNot(start, kSharedAreaBytes - 16384, kSharedAreaBytes, 0), kSharedAreaBytes);
    EXPECT_EQ(firstByteNot(start, 0, kSharedAreaBytes - 16384, kPlanted), kSharedAreaBytes - 16384);
    // Any byte written past the channel would have faulted on this page.
    MEMORY_BASIC_INFORMATION page;
    ASSERT_EQ(VirtualQuery(start + kSharedAreaBytes, &page, sizeof(page)), sizeof(page));
    EXPECT_EQ(page.Protect, static_cast<DWORD>(PAGE_NOACCESS));
  }
}

// --- Channel numbers and counts ---

struct RefusedChannel {
  bool isInput;
  long channel;
};

void PrintTo(const RefusedChannel& c, std::ostream* os) {
  *os << directionName(c.isInput) << " channel " << c.channel;
}

class RefusedChannelTest : public CreateBuffersTest,
                           public ::testing::WithParamInterface<RefusedChannel> {};

TEST_P(RefusedChannelTest, FailsAfterDisposingWhatWasMade) {
  const RefusedChannel& c = GetParam();
  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 0), bufferRequest(false, 0),
                                          bufferRequest(c.isInput, c.channel)};
  EXPECT_EQ(create(requests, 256), ASE_HWMalfunction);

  EXPECT_EQ(trace.lines(), Lines{"disposeBuffers.\n"});
  for (bool isInput : {true, false}) {
    SCOPED_TRACE(directionName(isInput));
    EXPECT_EQ(object()->buffersOf(isInput).activeCount, 0);
    EXPECT_EQ(object()->buffersOf(isInput).buffers[0][0], nullptr);
    EXPECT_EQ(object()->buffersOf(isInput).buffers[0][1], nullptr);
  }
  EXPECT_EQ(requests[2].buffers[0], kMarker);
  EXPECT_EQ(requests[2].buffers[1], kMarker);
  EXPECT_EQ(object()->hostCallbacks, nullptr);
  EXPECT_TRUE(asioMessageCalls.empty());
}

INSTANTIATE_TEST_SUITE_P(Channels,
                         RefusedChannelTest,
                         ::testing::Values(RefusedChannel{true, 128},
                                           RefusedChannel{true, -1},
                                           RefusedChannel{false, 128},
                                           RefusedChannel{false, -1},
                                           RefusedChannel{true, LONG_MIN}));

std::vector<ASIOBufferInfo> everyChannelOfBothDirections() {
  std::vector<ASIOBufferInfo> requests;
  for (long channel = 0; channel < 128; ++channel) {
    requests.push_back(bufferRequest(true, channel));
    requests.push_back(bufferRequest(false, 127 - channel));
  }
  return requests;
}

TEST_F(CreateBuffersTest, HoldsAHundredAndTwentyEightBuffersOfEachDirection) {
  std::vector<ASIOBufferInfo> requests = everyChannelOfBothDirections();
  ASSERT_EQ(create(requests, 32), ASE_OK);

  EXPECT_EQ(object()->input.activeCount, 128);
  EXPECT_EQ(object()->output.activeCount, 128);
  EXPECT_EQ(object()->input.channelMap[127], 127);
  EXPECT_EQ(object()->output.channelMap[127], 0);
  EXPECT_EQ(object()->output.buffers[127][0], area(false));
  EXPECT_EQ(firstByteNot(area(true), 0, 128 * 256, 0), 128u * 256);
}

class OneBufferTooManyTest : public CreateBuffersTest,
                             public ::testing::WithParamInterface<bool> {};

TEST_P(OneBufferTooManyTest, A129thOfOneDirectionIsRefused) {
  const bool isInput = GetParam();
  std::vector<ASIOBufferInfo> requests = everyChannelOfBothDirections();
  requests.push_back(bufferRequest(isInput, 7));
  EXPECT_EQ(create(requests, 32), ASE_HWMalfunction);

  EXPECT_EQ(trace.lines(), Lines{"disposeBuffers.\n"});
  EXPECT_EQ(object()->input.activeCount, 0);
  EXPECT_EQ(object()->output.activeCount, 0);
  EXPECT_EQ(requests.back().buffers[0], kMarker);
  EXPECT_TRUE(asioMessageCalls.empty());
}

INSTANTIATE_TEST_SUITE_P(Directions,
                         OneBufferTooManyTest,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(directionName(info.param));
                         });

TEST_F(CreateBuffersTest, DuplicateChannelsShareTheirHalves) {
  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 2), bufferRequest(false, 2),
                                          bufferRequest(true, 2), bufferRequest(false, 2)};
  ASSERT_EQ(create(requests, 256), ASE_OK);

  for (int first : {0, 1}) {
    EXPECT_EQ(requests[first + 2].buffers[0], requests[first].buffers[0]);
    EXPECT_EQ(requests[first + 2].buffers[1], requests[first].buffers[1]);
  }
  EXPECT_EQ(requests[0].buffers[0], area(true) + 4096);
  EXPECT_EQ(requests[1].buffers[0], area(false) + 4096);
  EXPECT_EQ(object()->input.activeCount, 2);
  EXPECT_EQ(object()->input.channelMap[1], 2);
  EXPECT_EQ(object()->output.activeCount, 2);
}

TEST_F(CreateBuffersTest, SecondCallStartsTheCountsAfreshWithoutDisposing) {
  std::vector<ASIOBufferInfo> first = {bufferRequest(true, 0), bufferRequest(true, 1),
                                       bufferRequest(false, 4)};
  ASSERT_EQ(create(first, 256), ASE_OK);
  std::vector<ASIOBufferInfo> second = {bufferRequest(true, 7)};
  ASSERT_EQ(create(second, 128), ASE_OK);

  EXPECT_EQ(trace.lines(), Lines{});
  EXPECT_EQ(object()->input.activeCount, 1);
  EXPECT_EQ(object()->input.channelMap[0], 7);
  EXPECT_EQ(object()->input.buffers[0][0], area(true) + 7 * 1024);
  EXPECT_EQ(object()->output.activeCount, 0);
  EXPECT_EQ(object()->bufferFrames, 128);
}

class NoChannelsTest : public CreateBuffersTest, public ::testing::WithParamInterface<long> {};

TEST_P(NoChannelsTest, StillFetchesTheAreasAndAsksTheHost) {
  EXPECT_EQ(driver->createBuffers(nullptr, GetParam(), 256, &callbacks), ASE_OK);

  std::vector<sim::Exchange> exchanges = kernel.exchanges();
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].code, IOCTL_ASIO_GET_SHARED_MEMORY);
  EXPECT_TRUE(exchanges[0].input.empty());
  EXPECT_EQ(exchanges[0].outputSize, sizeof(SharedMemoryInfo));
  EXPECT_EQ(kernel.openCount(), 1);
  EXPECT_EQ(object()->sharedMemoryInfo.dataInShareMemPointer,
            reinterpret_cast<uintptr_t>(area(true)));
  EXPECT_EQ(object()->sharedMemoryInfo.dataOutShareMemPointer,
            reinterpret_cast<uintptr_t>(area(false)));

  EXPECT_EQ(object()->hostCallbacks, &callbacks);
  EXPECT_EQ(asioMessageCalls.size(), 1u);
  EXPECT_EQ(object()->input.activeCount, 0);
  EXPECT_EQ(object()->output.activeCount, 0);
  EXPECT_EQ(trace.lines(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Counts, NoChannelsTest, ::testing::Values(0, -1));

// --- Requests refused before anything changes ---

enum class HostCallbacks { Complete, None, WithoutAsioMessage };

struct RefusedRequest {
  const char* name;
  long bufferSize;
  bool withRecords;
  HostCallbacks callbacks;
};

class RefusedRequestTest : public CreateBuffersTest,
                           public ::testing::WithParamInterface<RefusedRequest> {};

TEST_P(RefusedRequestTest, ChangesNothingAndTouchesNoDevice) {
  const RefusedRequest& c = GetParam();
  std::vector<ASIOBufferInfo> earlier = {bufferRequest(true, 0), bufferRequest(false, 1)};
  ASSERT_EQ(create(earlier, 128), ASE_OK);
  plantBothAreas();
  trace.clear();
  kernel.clearExchanges();
  const int opensBefore = kernel.createFileCalls();
  asioMessageCalls.clear();

  ASIOCallbacks other = callbacks;
  if (c.callbacks == HostCallbacks::WithoutAsioMessage) other.asioMessage = nullptr;
  ASIOBufferInfo request = bufferRequest(true, 3);
  EXPECT_EQ(driver->createBuffers(c.withRecords ? &request : nullptr, 1, c.bufferSize,
                                  c.callbacks == HostCallbacks::None ? nullptr : &other),
            ASE_InvalidParameter);

  EXPECT_EQ(trace.lines(), Lines{});
  EXPECT_EQ(kernel.createFileCalls(), opensBefore);
  EXPECT_TRUE(kernel.exchanges().empty());
  EXPECT_EQ(request.buffers[0], kMarker);
  EXPECT_EQ(request.buffers[1], kMarker);
  EXPECT_EQ(firstByteNot(area(true), 0, kSharedAreaBytes, kPlanted), kSharedAreaBytes);
  EXPECT_EQ(object()->bufferFrames, 128);
  EXPECT_EQ(currentBufferFrames, 128);
  EXPECT_EQ(object()->input.activeCount, 1);
  EXPECT_EQ(object()->output.activeCount, 1);
  EXPECT_EQ(object()->input.buffers[0][0], earlier[0].buffers[0]);
  EXPECT_EQ(object()->hostCallbacks, &callbacks);
  EXPECT_TRUE(asioMessageCalls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests,
    RefusedRequestTest,
    ::testing::Values(RefusedRequest{"SizeZero", 0, true, HostCallbacks::Complete},
                      RefusedRequest{"SizeNegative", -256, true, HostCallbacks::Complete},
                      RefusedRequest{"Size2049", 2049, true, HostCallbacks::Complete},
                      RefusedRequest{"SizeLongMax", LONG_MAX, true, HostCallbacks::Complete},
                      RefusedRequest{"NoCallbacks", 256, true, HostCallbacks::None},
                      RefusedRequest{"NoAsioMessage", 256, true, HostCallbacks::WithoutAsioMessage},
                      RefusedRequest{"NoRecords", 256, false, HostCallbacks::Complete}),
    [](const ::testing::TestParamInfo<RefusedRequest>& info) {
      return std::string(info.param.name);
    });

// --- The device and its reply ---

struct DeviceFailure {
  const char* name;
  void (*configure)(sim::SimulatedKernelDriver& kernel);
  const char* trace;
};

class DeviceFailureTest : public CreateBuffersTest,
                          public ::testing::WithParamInterface<DeviceFailure> {};

TEST_P(DeviceFailureTest, FailsWithItsTraceBeforeAnyBufferIsMade) {
  const DeviceFailure& c = GetParam();
  std::vector<ASIOBufferInfo> earlier = {bufferRequest(true, 0), bufferRequest(false, 1)};
  ASSERT_EQ(create(earlier, 128), ASE_OK);
  plantBothAreas();
  trace.clear();
  asioMessageCalls.clear();

  c.configure(kernel);
  ASIOCallbacks other = callbacks;
  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 3), bufferRequest(false, 3)};
  EXPECT_EQ(driver->createBuffers(requests.data(), 2, 512, &other), ASE_HWMalfunction);

  EXPECT_EQ(trace.lines(), Lines{c.trace});
  for (bool isInput : {true, false}) {
    SCOPED_TRACE(directionName(isInput));
    EXPECT_EQ(firstByteNot(area(isInput), 0, kSharedAreaBytes, kPlanted), kSharedAreaBytes);
    EXPECT_EQ(object()->buffersOf(isInput).activeCount, 1);
  }
  EXPECT_EQ(requests[0].buffers[0], kMarker);
  EXPECT_EQ(requests[1].buffers[1], kMarker);
  EXPECT_EQ(object()->bufferFrames, 128);
  EXPECT_EQ(currentBufferFrames, 128);
  EXPECT_EQ(object()->hostCallbacks, &callbacks);
  EXPECT_TRUE(asioMessageCalls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures,
    DeviceFailureTest,
    ::testing::Values(DeviceFailure{"DeviceCannotBeOpened",
                                    [](sim::SimulatedKernelDriver& kernel) {
                                      kernel.failOpen(ERROR_ACCESS_DENIED);
                                    },
                                    TRACE_TEXT_INVALID_HANDLE},
                      DeviceFailure{"CodeFails",
                                    [](sim::SimulatedKernelDriver& kernel) {
                                      kernel.failCode(IOCTL_ASIO_GET_SHARED_MEMORY,
                                                      ERROR_GEN_FAILURE);
                                    },
                                    "failed to set input buffers: 0x1f\n"},
                      DeviceFailure{"InputAddressZero",
                                    [](sim::SimulatedKernelDriver&) {
                                      sim::SharedMemoryAreas::instance().setAddress(
                                          true, sim::AreaAddress::Zero);
                                    },
                                    "dataInShareMemPointer in NULL!!!\n"},
                      DeviceFailure{"OutputAddressZero",
                                    [](sim::SimulatedKernelDriver&) {
                                      sim::SharedMemoryAreas::instance().setAddress(
                                          false, sim::AreaAddress::Zero);
                                    },
                                    "dataInShareMemPointer in NULL!!!\n"}),
    [](const ::testing::TestParamInfo<DeviceFailure>& info) {
      return std::string(info.param.name);
    });

// An address whose low half is zero points nowhere for a 32-bit process; a 64-bit one takes all
// 64 bits as they come.
#if !defined(_WIN64)
class LowHalfZeroTest : public CreateBuffersTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LowHalfZeroTest, EachBufferOfThatAreaIsTracedAndTheCallRunsOutOfMemory) {
  const bool missing = GetParam();
  sim::SharedMemoryAreas::instance().setAddress(missing, sim::AreaAddress::LowHalfZero);
  std::vector<ASIOBufferInfo> requests = {bufferRequest(missing, 0), bufferRequest(!missing, 1),
                                          bufferRequest(missing, 2)};
  EXPECT_EQ(create(requests, 512), ASE_NoMemory);

  const std::string prefix = missing ? "input" : "output";
  const std::string areaMissing =
      missing ? "Driver In User Buffer is NULL\n" : "Driver Out User Buffer is NULL\n";
  EXPECT_EQ(trace.lines(),
            (Lines{areaMissing, areaMissing, "disposeBuffers.\n", prefix + "Buffers[0] is NULL\n",
                   prefix + "Buffers[1] is NULL\n"}));
  for (int i : {0, 2}) {
    EXPECT_EQ(requests[i].buffers[0], nullptr);
    EXPECT_EQ(requests[i].buffers[1], nullptr);
  }
  // The other direction's buffer was made, and then forgotten.
  EXPECT_EQ(requests[1].buffers[0], area(!missing) + 4096);
  EXPECT_EQ(firstByteNot(area(!missing), 4096, 8192, 0), 8192u);
  EXPECT_EQ(object()->buffersOf(!missing).buffers[0][0], nullptr);
  EXPECT_EQ(object()->buffersOf(!missing).buffers[0][1], nullptr);

  EXPECT_EQ(object()->input.activeCount, 0);
  EXPECT_EQ(object()->output.activeCount, 0);
  EXPECT_EQ(object()->bufferFrames, 512);
  EXPECT_EQ(currentBufferFrames, 512);
  EXPECT_EQ(object()->hostCallbacks, nullptr);
  EXPECT_TRUE(asioMessageCalls.empty());

  trace.clear();
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  EXPECT_EQ(trace.lines(), Lines{"disposeBuffers.\n"});
}

INSTANTIATE_TEST_SUITE_P(Directions,
                         LowHalfZeroTest,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(directionName(info.param));
                         });
#endif

// --- The host's callbacks and the time record ---

TEST_F(CreateBuffersTest, StoresTheHostsCallbacksAndAsksOnceAboutTimeInfo) {
  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 0)};
  ASSERT_EQ(create(requests, 256), ASE_OK);

  EXPECT_EQ(object()->hostCallbacks, &callbacks);
  ASSERT_EQ(asioMessageCalls.size(), 1u);
  EXPECT_EQ(asioMessageCalls[0].selector, kAsioSupportsTimeInfo);
  EXPECT_EQ(asioMessageCalls[0].value, 0);
  EXPECT_EQ(asioMessageCalls[0].message, nullptr);
  EXPECT_EQ(asioMessageCalls[0].opt, nullptr);
}

TEST_F(CreateBuffersTest, HostWithoutTimeInfoLeavesTheTimeRecordAlone) {
  asioMessageAnswer = 0;
  object()->timeInfoEnabled = true;
  memset(&object()->asioTimeRecord, kRecordMarker, sizeof(ASIOTime));
  std::vector<ASIOBufferInfo> requests = {bufferRequest(false, 0)};
  ASSERT_EQ(create(requests, 256), ASE_OK);

  EXPECT_FALSE(object()->timeInfoEnabled);
  const uint8_t* record = reinterpret_cast<const uint8_t*>(&object()->asioTimeRecord);
  EXPECT_EQ(firstByteNot(record, 0, sizeof(ASIOTime), kRecordMarker), sizeof(ASIOTime));
  EXPECT_EQ(object()->hostCallbacks, &callbacks);
}

TEST_F(CreateBuffersTest, HostWithTimeInfoGetsThePreparedTimeRecord) {
  asioMessageAnswer = -1;  // any answer but 0
  object()->sampleRate = 96000.0;
  ASIOTime& record = object()->asioTimeRecord;
  memset(&record, kRecordMarker, sizeof(record));
  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 0)};
  ASSERT_EQ(create(requests, 256), ASE_OK);

  EXPECT_TRUE(object()->timeInfoEnabled);
  EXPECT_EQ(record.timeInfo.speed, 1.0);
  EXPECT_EQ(record.timeInfo.systemTime.hi, 0u);
  EXPECT_EQ(record.timeInfo.systemTime.lo, 0u);
  EXPECT_EQ(record.timeInfo.samplePosition.hi, 0u);
  EXPECT_EQ(record.timeInfo.samplePosition.lo, 0u);
  EXPECT_EQ(record.timeInfo.sampleRate, 96000.0);
  EXPECT_EQ(record.timeInfo.flags, 7u);
  EXPECT_EQ(record.timeCode.speed, 1.0);
  EXPECT_EQ(record.timeCode.timeCodeSamples.hi, 0u);
  EXPECT_EQ(record.timeCode.timeCodeSamples.lo, 0u);
  EXPECT_EQ(record.timeCode.flags, 3u);

  const uint8_t* reserved = reinterpret_cast<const uint8_t*>(record.reserved);
  EXPECT_EQ(firstByteNot(reserved, 0, sizeof(record.reserved), kRecordMarker),
            sizeof(record.reserved));
  const uint8_t* infoReserved = reinterpret_cast<const uint8_t*>(record.timeInfo.reserved);
  EXPECT_EQ(firstByteNot(infoReserved, 0, sizeof(record.timeInfo.reserved), kRecordMarker),
            sizeof(record.timeInfo.reserved));
  const uint8_t* future = reinterpret_cast<const uint8_t*>(record.timeCode.future);
  EXPECT_EQ(firstByteNot(future, 0, sizeof(record.timeCode.future), kRecordMarker),
            sizeof(record.timeCode.future));
}

// --- disposeBuffers ---

// The host's callbacks go with the buffers: a host may free them after disposeBuffers.
TEST_F(CreateBuffersTest, DisposeForgetsTheBuffersAndTheCallbacksAndKeepsEverythingElse) {
  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 4), bufferRequest(true, 5),
                                          bufferRequest(false, 6)};
  ASSERT_EQ(create(requests, 256), ASE_OK);
  memset(area(true) + 4 * 2048, 0x11, 2048);  // the host's samples
  trace.clear();

  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call + 1));
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(trace.lines(), Lines{"disposeBuffers.\n"});
    trace.clear();
  }
  for (bool isInput : {true, false}) {
    SCOPED_TRACE(directionName(isInput));
    EXPECT_EQ(object()->buffersOf(isInput).activeCount, 0);
    EXPECT_EQ(object()->buffersOf(isInput).buffers[0][0], nullptr);
    EXPECT_EQ(object()->buffersOf(isInput).buffers[0][1], nullptr);
  }
  EXPECT_EQ(object()->input.buffers[1][0], nullptr);
  EXPECT_EQ(object()->input.channelMap[1], 5);
  EXPECT_EQ(object()->output.channelMap[0], 6);
  EXPECT_EQ(object()->hostCallbacks, nullptr);
  EXPECT_EQ(object()->bufferFrames, 256);
  EXPECT_EQ(currentBufferFrames, 256);
  EXPECT_TRUE(object()->timeInfoEnabled);
  EXPECT_EQ(object()->asioTimeRecord.timeInfo.flags, 7u);
  EXPECT_EQ(firstByteNot(area(true), 4 * 2048, 5 * 2048, 0x11), 5u * 2048);
  EXPECT_EQ(kernel.exchanges().size(), 1u);  // only the one of createBuffers
}

TEST_F(CreateBuffersTest, DisposeWithNoBuffersOnlyTraces) {
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call + 1));
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(trace.lines(), Lines{"disposeBuffers.\n"});
    trace.clear();
  }
  EXPECT_EQ(kernel.createFileCalls(), 0);
}

}  // namespace
