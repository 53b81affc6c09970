// createBuffers and disposeBuffers through the driver's IASIO interface, over the simulated
// kernel driver's shared-memory areas; beside them, the components they rest on: the buffer set
// the layout is kept in, and the stream that takes the host's callbacks and prepares the
// time-info record.
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/gbk_texts.h"
#include "common/host_callbacks.h"
#include "sim/shared_memory_areas.h"
#include "streaming/buffer_layout.h"
#include "streaming/buffer_set.h"
#include "streaming/host_stream.h"
#include "streaming/stream_control.h"
#include "support/driver_fixture.h"
#include "support/trace_capture.h"

namespace {

using Lines = std::vector<std::string>;

// Planted in both half pointers of a request before the call. A pointer that still holds it was
// not written, which a null start value could not show, because some failures do write null.
void* const kMarker = reinterpret_cast<void*>(0xdeadbeef);
// Fill of both areas before a call. It differs from the zeroes createBuffers writes, so any byte
// the driver touched stands out from those it left alone.
constexpr uint8_t kPlanted = 0xa5;
constexpr uint8_t kRecordMarker = 0xee;
// Neither ASIOTrue nor ASIOFalse, so an isActive that getChannelInfo failed to write matches
// neither expectation.
constexpr ASIOBool kActivityMarker = 0x5a;

// --- The host's callbacks: asioMessage records each call and answers as the test says. ---

struct AsioMessageCall {
  long selector;
  long value;
  void* message;
  double* opt;
};

// These recorders are globals because the ASIO callbacks are plain function pointers and carry no
// context argument. SetUp resets them, or one test's calls would be counted in the next.
std::vector<AsioMessageCall> asioMessageCalls;
long asioMessageAnswer = 1;
int bufferSwitchCalls = 0;
// What the latest bufferSwitchTimeInfo was handed, and the record as it came; the host then
// scribbles over the record with `kRecordMarker`, as a careless host may.
std::vector<ASIOTime*> timeInfoRecords;
// SetUp does not clear this copy, so it means something only after a time-info switch in the same
// test; check the size of `timeInfoRecords` before reading it.
ASIOTime lastTimeRecord;

// Gives the same answer whatever the selector, so a test sets `asioMessageAnswer` before
// createBuffers asks its question.
long recordAsioMessage(long selector, long value, void* message, double* opt) {
  asioMessageCalls.push_back({selector, value, message, opt});
  return asioMessageAnswer;
}
// Only the component tests call these on the test's thread; streaming calls them elsewhere.
void hostBufferSwitch(long, ASIOBool) { ++bufferSwitchCalls; }
void hostSampleRateDidChange(ASIOSampleRate) {}
// The copy must come before the memset, or the saved record would hold nothing but markers. The
// scribble also lets a later createBuffers show which fields it writes again.
ASIOTime* hostBufferSwitchTimeInfo(ASIOTime* params, long, ASIOBool) {
  timeInfoRecords.push_back(params);
  lastTimeRecord = *params;
  memset(params, kRecordMarker, sizeof(*params));
  return params;
}

// One record as a host passes it in: direction and channel filled, both half pointers still to be
// set by the driver.
ASIOBufferInfo bufferRequest(bool isInput, long channel) {
  return {isInput ? ASIOTrue : ASIOFalse, channel, {kMarker, kMarker}};
}

const char* directionName(bool isInput) { return isInput ? "input" : "output"; }

// First offset in [begin, end) of `bytes` that does not hold `value`; end when all do.
size_t firstByteNot(const uint8_t* bytes, size_t begin, size_t end, uint8_t value) {
  // Returning the offset instead of a bool makes a failed expectation print where the first stray
  // byte lies. Callers compare the result with `end`; an empty range returns `end` as well.
  for (size_t offset = begin; offset < end; ++offset) {
    if (bytes[offset] != value) return offset;
  }
  return end;
}

// Fixture for driver calls over the simulated areas. It adds planted memory, recording host
// callbacks and a trace capture to the driver and kernel of DriverTest, so a test can check what a
// call wrote, traced and asked of the host.
class CreateBuffersTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    asioMessageCalls.clear();
    asioMessageAnswer = 1;
    bufferSwitchCalls = 0;
    timeInfoRecords.clear();
    // Planting is the last step, so each test body starts with areas that hold one known value
    // throughout.
    plantBothAreas();
  }

  static uint8_t* area(bool isInput) { return sim::SharedMemoryAreas::instance().area(isInput); }
  // The simulated kernel driver's reply, for the components that take it.
  static SharedMemoryInfo simulatedAreas() {
    // Built by hand so that component tests can call BufferSet or HostStream without a device
    // exchange. Going through the unsigned uintptr_t keeps a 32-bit address from being
    // sign-extended when it is stored in a wider field.
    SharedMemoryInfo areas = {};
    areas.dataInShareMemPointer = reinterpret_cast<uintptr_t>(area(true));
    areas.dataOutShareMemPointer = reinterpret_cast<uintptr_t>(area(false));
    return areas;
  }
  // Tests that make buffers first call this again, because that first createBuffers has zeroed its
  // channels and a second zeroing would otherwise go unseen.
  static void plantBothAreas() {
    for (bool isInput : {true, false}) memset(area(isInput), kPlanted, kSharedAreaBytes);
  }

  // A null `object` means the fixture's own driver. The callbacks record is passed by address and
  // is a fixture member, so it outlives the test body and any stream started there.
  ASIOError create(std::vector<ASIOBufferInfo>& requests, long frames, IASIO* object = nullptr) {
    return (object ? object : driver)
        ->createBuffers(requests.data(), static_cast<long>(requests.size()), frames, &callbacks);
  }

  // getChannelInfo's isActive: whether the host holds a buffer of that channel.
  ASIOBool activity(bool isInput, long channel, IASIO* object = nullptr) {
    // The record starts with the marker in isActive, and the call itself must succeed. Tests with
    // a failing device reset it first, since getChannelInfo is asked through the same driver.
    ASIOChannelInfo info = {};
    info.channel = channel;
    info.isInput = isInput ? ASIOTrue : ASIOFalse;
    info.isActive = kActivityMarker;
    EXPECT_EQ((object ? object : driver)->getChannelInfo(&info), ASE_OK);
    return info.isActive;
  }

  // Aggregate initialisation follows the member order of ASIOCallbacks: bufferSwitch,
  // sampleRateDidChange, asioMessage, bufferSwitchTimeInfo.
  ASIOCallbacks callbacks{hostBufferSwitch, hostSampleRateDidChange, recordAsioMessage,
                          hostBufferSwitchTimeInfo};
  TraceCapture trace;
};

// --- The layout ---

TEST_F(CreateBuffersTest, Channel3At256FramesGetsItsHalvesAndOnlyItsBytesAreZeroed) {
  // With 4 bytes a sample, a half of 256 frames takes 1024 bytes and a channel 2048. Channel 3
  // therefore starts at 3 * 2048 = 6144, its second half at 7168, and it ends at 8192.
  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 3), bufferRequest(false, 3)};
  ASSERT_EQ(create(requests, 256), ASE_OK);

  for (const ASIOBufferInfo& request : requests) {
    const bool isInput = request.isInput != 0;
    SCOPED_TRACE(directionName(isInput));
    uint8_t* start = area(isInput);
    EXPECT_EQ(request.buffers[0], start + 6144);
    EXPECT_EQ(request.buffers[1], start + 7168);
    // The three ranges together cover the whole area: planted bytes before the channel, zeroes in
    // both halves, planted bytes after it up to the end.
    EXPECT_EQ(firstByteNot(start, 0, 6144, kPlanted), 6144u);
    EXPECT_EQ(firstByteNot(start, 6144, 8192, 0), 8192u);
    EXPECT_EQ(firstByteNot(start, 8192, kSharedAreaBytes, kPlanted), kSharedAreaBytes);
  }
  EXPECT_EQ(StreamControl::instance().bufferFrames(), 256);
  EXPECT_EQ(trace.lines(), Lines{});
  // Channel 2 ends exactly where channel 3 begins, so an index that is off by one would show up
  // here as an active neighbour.
  for (bool isInput : {true, false}) {
    SCOPED_TRACE(directionName(isInput));
    EXPECT_EQ(activity(isInput, 3), ASIOTrue);
    EXPECT_EQ(activity(isInput, 2), ASIOFalse);
  }
}

TEST_F(CreateBuffersTest, ChannelsSitByNumberWhateverWasAskedInBetween) {
  // Directions and numbers are mixed on purpose: a layout by position in the request list would
  // put channel 5 at offset 0, whereas by number it starts at 5 * 512 = 2560.
  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 5), bufferRequest(false, 0),
                                          bufferRequest(true, 1), bufferRequest(false, 9),
                                          bufferRequest(true, 127)};
  ASSERT_EQ(create(requests, 64), ASE_OK);

  for (const ASIOBufferInfo& request : requests) {
    const bool isInput = request.isInput != 0;
    SCOPED_TRACE(std::string(directionName(isInput)) + " channel " +
                 std::to_string(request.channelNum));
    // At 64 frames a half is 256 bytes and a channel 512, so channel 127 starts at 65024.
    uint8_t* channelStart = area(isInput) + 512 * request.channelNum;
    EXPECT_EQ(request.buffers[0], channelStart);
    EXPECT_EQ(request.buffers[1], channelStart + 256);
  }
  // Each direction keeps its own channels.
  for (long channel : {5, 1, 127}) EXPECT_EQ(activity(true, channel), ASIOTrue) << channel;
  // Channels asked for in one direction are looked up in the other, which fails if both directions
  // shared one list.
  for (long channel : {0, 9}) EXPECT_EQ(activity(true, channel), ASIOFalse) << channel;
  for (long channel : {0, 9}) EXPECT_EQ(activity(false, channel), ASIOTrue) << channel;
  for (long channel : {5, 1, 127}) EXPECT_EQ(activity(false, channel), ASIOFalse) << channel;
}

// Runs the layout checks once for each frame count given as the parameter, on top of everything
// CreateBuffersTest sets up.
class BufferSizeTest : public CreateBuffersTest, public ::testing::WithParamInterface<long> {};

TEST_P(BufferSizeTest, EverySizeUpTo2048IsLaidOutAsItComes) {
  const long frames = GetParam();
  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 126), bufferRequest(false, 126)};
  ASSERT_EQ(create(requests, frames), ASE_OK);

  // Eight bytes a frame: two halves of 4-byte samples. At 100 frames a channel takes 800 bytes, so
  // channel 126 covers 100800 up to 101600 and its second half starts at 101200.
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
  EXPECT_EQ(StreamControl::instance().bufferFrames(), frames);
}

// 1 and 2048 are the ends of the accepted range; 3 and 100 are no powers of two and would expose
// any rounding of the size or alignment of the halves.
INSTANTIATE_TEST_SUITE_P(Sizes, BufferSizeTest, ::testing::Values(1, 3, 32, 100, 2048));

TEST_F(CreateBuffersTest, LargestSizeAtChannel127EndsOnTheLastByteBeforeTheGuardPage) {
  // A channel takes 8 * 2048 = 16384 bytes here, so channel 127 starts at 2080768 and ends at
  // 2097152, which must equal kSharedAreaBytes.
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
    // VirtualQuery returns the number of bytes it filled in, so anything but the full size is a
    // failure. The protection is checked because without a page that faults, an overrun would pass
    // unnoticed.
    ASSERT_EQ(VirtualQuery(start + kSharedAreaBytes, &page, sizeof(page)), sizeof(page));
    EXPECT_EQ(page.Protect, static_cast<DWORD>(PAGE_NOACCESS));
  }
}

// --- Channel numbers and counts ---

struct RefusedChannel {
  // One bad channel number and the direction it is asked for in.
  bool isInput;
  long channel;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the parameter in words;
// without it a failing case would be shown as raw bytes.
void PrintTo(const RefusedChannel& c, std::ostream* os) {
  *os << directionName(c.isInput) << " channel " << c.channel;
}

class RefusedChannelTest : public CreateBuffersTest,
                           public ::testing::WithParamInterface<RefusedChannel> {};

TEST_P(RefusedChannelTest, FailsAfterDisposingWhatWasMade) {
  const RefusedChannel& c = GetParam();
  // The bad request comes last, after two good ones, so the driver has already made entries when
  // it meets it and has something to take back.
  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 0), bufferRequest(false, 0),
                                          bufferRequest(c.isInput, c.channel)};
  EXPECT_EQ(create(requests, 256), ASE_HWMalfunction);

  EXPECT_EQ(trace.lines(), Lines{"disposeBuffers.\n"});
  // The refused record keeps its markers: its number is rejected before either half pointer is
  // written.
  EXPECT_EQ(requests[2].buffers[0], kMarker);
  EXPECT_EQ(requests[2].buffers[1], kMarker);
  EXPECT_TRUE(asioMessageCalls.empty());
  // No entry was left incomplete, and none is left at all.
  trace.clear();
  EXPECT_EQ(activity(true, 0), ASIOFalse);
  EXPECT_EQ(activity(false, 0), ASIOFalse);
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  // Counts the line and checks that it is the last one, instead of comparing the whole trace,
  // which leaves room for lines from the getChannelInfo calls just made.
  EXPECT_EQ(trace.count("disposeBuffers.\n"), 1);
  EXPECT_EQ(trace.lines().back(), "disposeBuffers.\n");
  // start reports ASE_NotPresent when no callbacks are held, so it serves as a probe for whether
  // the failed call kept them.
  EXPECT_EQ(driver->start(), ASE_NotPresent) << "the host's callbacks were taken";
}

// 128 is the first number past the end and -1 the first below the start. LONG_MIN would overflow
// if it were multiplied by the channel size before being checked.
INSTANTIATE_TEST_SUITE_P(Channels,
                         RefusedChannelTest,
                         ::testing::Values(RefusedChannel{true, 128},
                                           RefusedChannel{true, -1},
                                           RefusedChannel{false, 128},
                                           RefusedChannel{false, -1},
                                           RefusedChannel{true, LONG_MIN}));

// Yields 256 requests, inputs ascending and outputs descending. The two directions differ at each
// step, and the last request is output channel 0, which the next test relies on.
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

  // The last request is output channel 0, hence the very start of the output area although it was
  // asked for after 255 others.
  EXPECT_EQ(requests.back().buffers[0], area(false));
  // At 32 frames a channel takes 256 bytes, so 128 input channels without gaps zero the first
  // 32768 bytes.
  EXPECT_EQ(firstByteNot(area(true), 0, 128 * 256, 0), 128u * 256);
  for (long channel : {0, 64, 127}) {
    EXPECT_EQ(activity(true, channel), ASIOTrue) << channel;
    EXPECT_EQ(activity(false, channel), ASIOTrue) << channel;
  }
}

// The parameter is the direction that gets one request too many: true for input, false for output.
class OneBufferTooManyTest : public CreateBuffersTest,
                             public ::testing::WithParamInterface<bool> {};

TEST_P(OneBufferTooManyTest, A129thOfOneDirectionIsRefused) {
  const bool isInput = GetParam();
  std::vector<ASIOBufferInfo> requests = everyChannelOfBothDirections();
  // Channel 7 is a valid number that was already asked for, so only the count can be the reason
  // for the refusal. A repeated channel thus uses up an entry of its own.
  requests.push_back(bufferRequest(isInput, 7));
  EXPECT_EQ(create(requests, 32), ASE_HWMalfunction);

  EXPECT_EQ(trace.lines(), Lines{"disposeBuffers.\n"});
  EXPECT_EQ(requests.back().buffers[0], kMarker);
  EXPECT_TRUE(asioMessageCalls.empty());
  // The refusal drops the entries of both directions, not just those of the direction that
  // overflowed.
  EXPECT_EQ(activity(isInput, 7), ASIOFalse);
  EXPECT_EQ(activity(!isInput, 7), ASIOFalse);
}

INSTANTIATE_TEST_SUITE_P(Directions,
                         OneBufferTooManyTest,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(directionName(info.param));
                         });

TEST_F(CreateBuffersTest, DuplicateChannelsShareTheirHalves) {
  // A host may ask for a channel twice. The address depends on direction, number and frames only,
  // so requests 2 and 3 get the pointers of requests 0 and 1: offset 2 * 2048 = 4096.
  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 2), bufferRequest(false, 2),
                                          bufferRequest(true, 2), bufferRequest(false, 2)};
  ASSERT_EQ(create(requests, 256), ASE_OK);

  for (int first : {0, 1}) {
    EXPECT_EQ(requests[first + 2].buffers[0], requests[first].buffers[0]);
    EXPECT_EQ(requests[first + 2].buffers[1], requests[first].buffers[1]);
  }
  EXPECT_EQ(requests[0].buffers[0], area(true) + 4096);
  EXPECT_EQ(requests[1].buffers[0], area(false) + 4096);
}

TEST_F(CreateBuffersTest, SecondCallStartsTheCountsAfreshWithoutDisposing) {
  std::vector<ASIOBufferInfo> first = {bufferRequest(true, 0), bufferRequest(true, 1),
                                       bufferRequest(false, 4)};
  ASSERT_EQ(create(first, 256), ASE_OK);
  // The second list is shorter, names another channel and has no output, so an entry surviving
  // from the first call in either direction would still read as active below.
  std::vector<ASIOBufferInfo> second = {bufferRequest(true, 7)};
  ASSERT_EQ(create(second, 128), ASE_OK);

  // Starting afresh is silent: the line that disposeBuffers and the failure paths trace must not
  // appear.
  EXPECT_EQ(trace.lines(), Lines{});
  // At 128 frames a channel takes 1024 bytes; the offset follows the new size, not the 2048 bytes
  // a channel of the first call.
  EXPECT_EQ(second[0].buffers[0], area(true) + 7 * 1024);
  EXPECT_EQ(StreamControl::instance().bufferFrames(), 128);
  EXPECT_EQ(activity(true, 7), ASIOTrue);
  for (long channel : {0, 1}) EXPECT_EQ(activity(true, channel), ASIOFalse) << channel;
  EXPECT_EQ(activity(false, 4), ASIOFalse);
}

class NoChannelsTest : public CreateBuffersTest, public ::testing::WithParamInterface<long> {};

TEST_P(NoChannelsTest, StillFetchesTheAreasAndAsksTheHost) {
  // Null records are accepted when the count is 0 or negative, as there is nothing to read from
  // them. With a count of 1 the same null is refused, see the NoRecords case.
  EXPECT_EQ(driver->createBuffers(nullptr, GetParam(), 256, &callbacks), ASE_OK);

  std::vector<sim::Exchange> exchanges = kernel.exchanges();
  ASSERT_EQ(exchanges.size(), 2u);
  // The order matters to the check: the areas are fetched first, with no input and room for
  // exactly one SharedMemoryInfo.
  EXPECT_EQ(exchanges[0].code, IOCTL_ASIO_GET_SHARED_MEMORY);
  EXPECT_TRUE(exchanges[0].input.empty());
  EXPECT_EQ(exchanges[0].outputSize, sizeof(SharedMemoryInfo));
  // The rate the stream's period is counted in, over the same handle.
  EXPECT_EQ(exchanges[1].code, IOCTL_ASIO_GET_SAMPLE_RATE);
  EXPECT_EQ(kernel.openCount(), 1);
  EXPECT_EQ(asioMessageCalls.size(), 1u);
  EXPECT_EQ(trace.lines(), Lines{});
  EXPECT_EQ(activity(true, 0), ASIOFalse);
  EXPECT_EQ(activity(false, 0), ASIOFalse);
}

INSTANTIATE_TEST_SUITE_P(Counts, NoChannelsTest, ::testing::Values(0, -1));

// --- Requests refused before anything changes ---

enum class HostRecord { Complete, None, WithoutAsioMessage };

// One argument error for each case. `name` becomes the test's suffix, so it may hold only letters
// and digits here, and `withRecords` false passes null records with a count of 1.
struct RefusedRequest {
  const char* name;
  long bufferSize;
  bool withRecords;
  HostRecord callbacks;
};

class RefusedRequestTest : public CreateBuffersTest,
                           public ::testing::WithParamInterface<RefusedRequest> {};

TEST_P(RefusedRequestTest, ChangesNothingAndTouchesNoDevice) {
  const RefusedRequest& c = GetParam();
  // Buffers made beforehand give the refused call something to damage. The areas are then planted
  // again and the records cleared, so whatever is seen later comes from that call alone.
  std::vector<ASIOBufferInfo> earlier = {bufferRequest(true, 0), bufferRequest(false, 1)};
  ASSERT_EQ(create(earlier, 128), ASE_OK);
  plantBothAreas();
  trace.clear();
  kernel.clearExchanges();
  const int opensBefore = kernel.createFileCalls();
  asioMessageCalls.clear();

  // A copy, so that taking asioMessage out does not alter the fixture's record, whose address the
  // earlier createBuffers was given.
  ASIOCallbacks other = callbacks;
  if (c.callbacks == HostRecord::WithoutAsioMessage) other.asioMessage = nullptr;
  ASIOBufferInfo request = bufferRequest(true, 3);
  EXPECT_EQ(driver->createBuffers(c.withRecords ? &request : nullptr, 1, c.bufferSize,
                                  c.callbacks == HostRecord::None ? nullptr : &other),
            ASE_InvalidParameter);

  EXPECT_EQ(trace.lines(), Lines{});
  // Compared with the count taken before the call, because the earlier createBuffers has opened
  // the device already.
  EXPECT_EQ(kernel.createFileCalls(), opensBefore);
  EXPECT_TRUE(kernel.exchanges().empty());
  EXPECT_EQ(request.buffers[0], kMarker);
  EXPECT_EQ(request.buffers[1], kMarker);
  EXPECT_EQ(firstByteNot(area(true), 0, kSharedAreaBytes, kPlanted), kSharedAreaBytes);
  EXPECT_EQ(StreamControl::instance().bufferFrames(), 128);
  EXPECT_TRUE(asioMessageCalls.empty());
  // Asked after the checks on opens and exchanges, so that a device access made by getChannelInfo
  // cannot be mistaken for one by the refused call.
  EXPECT_EQ(activity(true, 0), ASIOTrue);
  EXPECT_EQ(activity(false, 1), ASIOTrue);
  EXPECT_EQ(activity(true, 3), ASIOFalse);
}

// 2049 is the first size past the largest accepted one. LONG_MAX would overflow a byte count of 8
// * frames, so it has to be refused before any such product is used.
INSTANTIATE_TEST_SUITE_P(
    Requests,
    RefusedRequestTest,
    ::testing::Values(RefusedRequest{"SizeZero", 0, true, HostRecord::Complete},
                      RefusedRequest{"SizeNegative", -256, true, HostRecord::Complete},
                      RefusedRequest{"Size2049", 2049, true, HostRecord::Complete},
                      RefusedRequest{"SizeLongMax", LONG_MAX, true, HostRecord::Complete},
                      RefusedRequest{"NoCallbacks", 256, true, HostRecord::None},
                      RefusedRequest{"NoAsioMessage", 256, true, HostRecord::WithoutAsioMessage},
                      RefusedRequest{"NoRecords", 256, false, HostRecord::Complete}),
    [](const ::testing::TestParamInfo<RefusedRequest>& info) {
      return std::string(info.param.name);
    });

// --- The device and its reply ---

struct DeviceFailure {
  // `configure` is a plain function pointer, so the lambdas in the table must capture nothing;
  // they reach the kernel through their argument. `trace` is the single line the failing call may
  // write.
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

  // The failure is set up only now, since the earlier createBuffers needs a device that answers.
  c.configure(kernel);
  ASIOCallbacks other = callbacks;
  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 3), bufferRequest(false, 3)};
  // Asks for 512 frames where the earlier call had 128, so the size checked below tells whether
  // the failed call stored its own.
  EXPECT_EQ(driver->createBuffers(requests.data(), 2, 512, &other), ASE_HWMalfunction);

  EXPECT_EQ(trace.lines(), Lines{c.trace});
  for (bool isInput : {true, false}) {
    SCOPED_TRACE(directionName(isInput));
    EXPECT_EQ(firstByteNot(area(isInput), 0, kSharedAreaBytes, kPlanted), kSharedAreaBytes);
  }
  EXPECT_EQ(requests[0].buffers[0], kMarker);
  EXPECT_EQ(requests[1].buffers[1], kMarker);
  EXPECT_EQ(StreamControl::instance().bufferFrames(), 128);
  EXPECT_TRUE(asioMessageCalls.empty());
  // The earlier buffers stand; asked once the device answers again.
  kernel.reset();
  EXPECT_EQ(activity(true, 0), ASIOTrue);
  EXPECT_EQ(activity(false, 1), ASIOTrue);
  EXPECT_EQ(activity(true, 3), ASIOFalse);
}

// The code in the CodeFails trace is the Windows error in hexadecimal: ERROR_GEN_FAILURE is 31,
// hence 0x1f.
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
  // The parameter picks the area without an address, true for input. The requests go missing,
  // present, missing, so the call has to carry on past the first failure to reach the other two.
  sim::SharedMemoryAreas::instance().setAddress(missing, sim::AreaAddress::LowHalfZero);
  std::vector<ASIOBufferInfo> requests = {bufferRequest(missing, 0), bufferRequest(!missing, 1),
                                          bufferRequest(missing, 2)};
  EXPECT_EQ(create(requests, 512), ASE_NoMemory);

  const std::string prefix = missing ? "input" : "output";
  const std::string areaMissing =
      missing ? "Driver In User Buffer is NULL\n" : "Driver Out User Buffer is NULL\n";
  // The area's line comes once for each of its two requests. After the dispose line, the two lines
  // for null halves come once each, not once a request.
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
  // The new size is kept even though the call failed, unlike a failure of the device, after which
  // the earlier size stands.
  EXPECT_EQ(StreamControl::instance().bufferFrames(), 512);
  EXPECT_TRUE(asioMessageCalls.empty());

  trace.clear();
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  EXPECT_EQ(trace.lines(), Lines{"disposeBuffers.\n"});
  EXPECT_EQ(activity(!missing, 1), ASIOFalse);
  EXPECT_EQ(driver->start(), ASE_NotPresent) << "the host's callbacks were taken";
}

INSTANTIATE_TEST_SUITE_P(Directions,
                         LowHalfZeroTest,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(directionName(info.param));
                         });
#endif

// --- The host's callbacks and the time record ---

TEST_F(CreateBuffersTest, AsksTheHostOnceAboutTimeInfo) {
  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 0)};
  ASSERT_EQ(create(requests, 256), ASE_OK);

  // One question for each createBuffers, with the three other arguments zero or null; the answer
  // decides which kind of switch the host gets.
  ASSERT_EQ(asioMessageCalls.size(), 1u);
  EXPECT_EQ(asioMessageCalls[0].selector, kAsioSupportsTimeInfo);
  EXPECT_EQ(asioMessageCalls[0].value, 0);
  EXPECT_EQ(asioMessageCalls[0].message, nullptr);
  EXPECT_EQ(asioMessageCalls[0].opt, nullptr);
}

// Deleter for the reference-counted components: the smart pointer gives back its one reference
// instead of deleting the object, which others may still hold.
struct ReleaseReference {
  template <typename Shared>
  void operator()(Shared* shared) const {
    shared->release();
  }
};

// One driver object's stream over the simulated areas, switched by hand as the audio thread
// switches it: what the host's switches get after createBuffers' two steps.
class HostStreamTest : public CreateBuffersTest {
 protected:
  void SetUp() override {
    CreateBuffersTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test dereferences a null
    // stream.
    ASSERT_TRUE(hostCallbacks);
    stream.reset(HostStream::create(*hostCallbacks));
    ASSERT_TRUE(stream);
  }

  // Both steps for one input buffer at `rate`, then one switch of half 0 on the running stream.
  void createBuffersAndSwitch(double rate) {
    // The steps follow the order a stream needs: lay out the buffers and take the callbacks, ask
    // the host and prepare the record with `rate`, mark the stream running, and only then switch.
    ASIOBufferInfo request = bufferRequest(true, 0);
    ASSERT_EQ(stream->layOutBuffers(simulatedAreas(), &request, 1, 256, &callbacks), ASE_OK);
    stream->askHostAboutTimeInfo(rate);
    stream->setRunning(true);
    switchHalf(0);
  }
  // A switch as the audio thread makes it, with no half lost.
  void switchHalf(long half) { stream->serveHalf(half, 0, GetCurrentThreadId()); }

  // Declared before `stream`, so it is destroyed after it: the stream lets go first of the
  // callbacks object it was created with.
  std::unique_ptr<HostCallbacks, ReleaseReference> hostCallbacks{HostCallbacks::create()};
  std::unique_ptr<HostStream, ReleaseReference> stream;
};

TEST_F(HostStreamTest, TheCallbacksAreTakenWithTheBuffersAndGoWithThem) {
  // Channel 128 makes the layout fail, and a failed layout must not hold the host's callbacks,
  // even though a valid record was passed.
  ASIOBufferInfo refused = bufferRequest(true, 128);
  EXPECT_EQ(stream->layOutBuffers(simulatedAreas(), &refused, 1, 256, &callbacks),
            ASE_HWMalfunction);
  EXPECT_FALSE(stream->callbacksHeld());

  createBuffersAndSwitch(44100.0);
  EXPECT_TRUE(stream->callbacksHeld());
  EXPECT_EQ(timeInfoRecords.size(), 1u);

  stream->disposeBuffers(HostCallbacks::Awaiting::everyCall);
  EXPECT_FALSE(stream->callbacksHeld());
  // The test has not called setRunning(false), so this switch is attempted on the stream as it
  // stands after disposal. Both counters must stay where they were.
  switchHalf(1);
  EXPECT_EQ(timeInfoRecords.size(), 1u) << "a switch reached callbacks handed back";
  EXPECT_EQ(bufferSwitchCalls, 0);
}

TEST_F(HostStreamTest, HostWithoutTimeInfoGetsPlainSwitches) {
  asioMessageAnswer = 0;
  // A fatal failure inside the helper returns from the helper only; this wrapper ends the test as
  // well, so the checks below do not run on a switch that never took place.
  ASSERT_NO_FATAL_FAILURE(createBuffersAndSwitch(96000.0));
  EXPECT_EQ(bufferSwitchCalls, 1);
  EXPECT_TRUE(timeInfoRecords.empty());
}

// The host scribbles over the record at its first switch; a new createBuffers prepares it again,
// and only its own fields.
TEST_F(HostStreamTest, HostWithTimeInfoGetsThePreparedTimeRecord) {
  asioMessageAnswer = -1;  // any answer but 0
  ASSERT_NO_FATAL_FAILURE(createBuffersAndSwitch(96000.0));
  // The second round finds the record full of markers from the first switch. Whatever is no marker
  // in the copy taken at this switch was therefore written again by the preparation or the switch.
  ASSERT_NO_FATAL_FAILURE(createBuffersAndSwitch(96000.0));
  ASSERT_EQ(timeInfoRecords.size(), 2u);
  // The same address both times: the stream reuses one record instead of handing out a new one for
  // each createBuffers.
  EXPECT_EQ(timeInfoRecords[1], timeInfoRecords[0]);
  EXPECT_EQ(bufferSwitchCalls, 0);

  const ASIOTime& record = lastTimeRecord;
  EXPECT_EQ(record.timeInfo.speed, 1.0);
  EXPECT_EQ(record.timeInfo.sampleRate, 96000.0);
  EXPECT_EQ(record.timeInfo.flags, 7u);
  EXPECT_EQ(record.timeCode.speed, 1.0);
  EXPECT_EQ(record.timeCode.timeCodeSamples.hi, 0u);
  EXPECT_EQ(record.timeCode.timeCodeSamples.lo, 0u);
  EXPECT_EQ(record.timeCode.flags, 3u);

  // Reserved bytes must still carry the host's markers from the first switch. Clearing the whole
  // record before filling it would fail here and in the two checks that follow.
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

// --- The buffer set ---

TEST_F(CreateBuffersTest, TheBufferSetKeepsTheFramesOfItsLatestCreate) {
  // A fresh set reports 256 frames before any create, so a reader of the size gets a usable value
  // from the start.
  BufferSet buffers;
  EXPECT_EQ(buffers.frames(), 256);
  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 9), bufferRequest(false, 2)};
  ASSERT_EQ(buffers.create(simulatedAreas(), requests.data(), 2, 64), ASE_OK);
  EXPECT_EQ(buffers.frames(), 64);
  EXPECT_TRUE(buffers.hasBufferFor(true, 9));
  EXPECT_TRUE(buffers.hasBufferFor(false, 2));
  // Channel 9 exists as an input only, so the lookup has to take the direction into account.
  EXPECT_FALSE(buffers.hasBufferFor(false, 9));

  buffers.forget();
  EXPECT_EQ(trace.lines(), Lines{"disposeBuffers.\n"});
  // forget drops the entries but not the frame count.
  EXPECT_EQ(buffers.frames(), 64);
  EXPECT_FALSE(buffers.hasBufferFor(true, 9));
}

// The same in either architecture: an area the reply leaves out.
TEST_F(CreateBuffersTest, TheBufferSetTracesEachBufferOfAMissingAreaAndForgetsTheRest) {
  BufferSet buffers;
  SharedMemoryInfo areas = simulatedAreas();
  // A zero address here reaches the set directly, past the driver's own check of the reply, so the
  // handling of each single request can be seen.
  areas.dataOutShareMemPointer = 0;
  std::vector<ASIOBufferInfo> requests = {bufferRequest(false, 0), bufferRequest(true, 1),
                                          bufferRequest(false, 2)};
  EXPECT_EQ(buffers.create(areas, requests.data(), 3, 128), ASE_NoMemory);

  EXPECT_EQ(trace.lines(), (Lines{"Driver Out User Buffer is NULL\n",
                                  "Driver Out User Buffer is NULL\n", "disposeBuffers.\n",
                                  "outputBuffers[0] is NULL\n", "outputBuffers[1] is NULL\n"}));
  EXPECT_EQ(requests[0].buffers[0], nullptr);
  EXPECT_EQ(requests[2].buffers[1], nullptr);
  // At 128 frames a channel takes 1024 bytes, so input channel 1 got a real address. The loop
  // below shows that its entry is dropped all the same, because the call as a whole failed.
  EXPECT_EQ(requests[1].buffers[0], area(true) + 1024);
  for (long channel : {0, 1, 2}) {
    EXPECT_FALSE(buffers.hasBufferFor(true, channel)) << channel;
    EXPECT_FALSE(buffers.hasBufferFor(false, channel)) << channel;
  }
}

// --- Another driver object's stream ---

TEST_F(CreateBuffersTest, ASecondObjectIsRefusedWhileTheFirstStreamsAndTouchesNothing) {
  std::vector<ASIOBufferInfo> streaming = {bufferRequest(true, 0), bufferRequest(false, 0)};
  ASSERT_EQ(create(streaming, 256), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  IASIO* second = createDriverObject();
  ASSERT_NE(second, nullptr);
  // The hardware fills the input area while it streams; the output area is the driver's alone.
  plantBothAreas();
  trace.clear();
  asioMessageCalls.clear();

  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 3), bufferRequest(false, 3)};
  EXPECT_EQ(create(requests, 128, second), ASE_HWMalfunction);

  // Only this thread's lines are compared, as the threads of the running stream may trace at the
  // same time.
  EXPECT_EQ(trace.linesOfThread(GetCurrentThreadId()),
            Lines{"asio createBuffers refused: another driver object streams.\n"});
  for (const ASIOBufferInfo& request : requests) {
    EXPECT_EQ(request.buffers[0], kMarker);
    EXPECT_EQ(request.buffers[1], kMarker);
  }
  // Only the output area is checked: the input area changes under the running stream and could not
  // show who wrote to it.
  EXPECT_EQ(firstByteNot(area(false), 0, kSharedAreaBytes, kPlanted), kSharedAreaBytes);
  EXPECT_EQ(StreamControl::instance().bufferFrames(), 256);
  EXPECT_TRUE(asioMessageCalls.empty());
  EXPECT_EQ(activity(false, 3, second), ASIOFalse);
  EXPECT_EQ(activity(false, 0), ASIOTrue);
  second->Release();
}

TEST_F(CreateBuffersTest, ThePanelsBufferSizeIsTheLatestCreateBuffersUntilAStartTakesItsOwn) {
  std::vector<ASIOBufferInfo> first = {bufferRequest(false, 0)};
  ASSERT_EQ(create(first, 256), ASE_OK);
  IASIO* second = createDriverObject();
  ASSERT_NE(second, nullptr);
  std::vector<ASIOBufferInfo> other = {bufferRequest(false, 1)};
  // The first object has buffers but does not stream yet, so the second may still create its own.
  // Its 128 frames then replace 256 as the size StreamControl reports.
  ASSERT_EQ(create(other, 128, second), ASE_OK);
  EXPECT_EQ(StreamControl::instance().bufferFrames(), 128);

  // start reports the size of the object that starts: it goes back to 256 without a new
  // createBuffers, so each object must keep its own size.
  ASSERT_EQ(driver->start(), ASE_OK);
  EXPECT_EQ(StreamControl::instance().bufferFrames(), 256);
  EXPECT_EQ(driver->stop(), ASE_OK);
  second->Release();
}

// --- disposeBuffers ---

// The host's callbacks go with the buffers: a host may free them after disposeBuffers.
TEST_F(CreateBuffersTest, DisposeForgetsTheBuffersAndTheCallbacksAndKeepsEverythingElse) {
  std::vector<ASIOBufferInfo> requests = {bufferRequest(true, 4), bufferRequest(true, 5),
                                          bufferRequest(false, 6)};
  ASSERT_EQ(create(requests, 256), ASE_OK);
  // At 256 frames channel 4 starts at 4 * 2048 = 8192. The pattern differs from both the planted
  // byte and zero, so clearing the memory on disposal would show.
  memset(area(true) + 4 * 2048, 0x11, 2048);  // the host's samples
  trace.clear();

  // The second round finds nothing left to forget and must still succeed with the same single
  // line.
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call + 1));
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(trace.lines(), Lines{"disposeBuffers.\n"});
    trace.clear();
  }
  EXPECT_EQ(StreamControl::instance().bufferFrames(), 256);
  EXPECT_EQ(firstByteNot(area(true), 4 * 2048, 5 * 2048, 0x11), 5u * 2048);
  EXPECT_EQ(kernel.exchanges().size(), 2u);  // only those of createBuffers
  for (long channel : {4, 5}) EXPECT_EQ(activity(true, channel), ASIOFalse) << channel;
  EXPECT_EQ(activity(false, 6), ASIOFalse);
  EXPECT_EQ(driver->start(), ASE_NotPresent) << "start found the host's callbacks";
}

TEST_F(CreateBuffersTest, DisposeWithNoBuffersOnlyTraces) {
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call + 1));
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(trace.lines(), Lines{"disposeBuffers.\n"});
    trace.clear();
  }
  // Disposal never opens the device here, so it also works for a host that gave up before making
  // any buffers.
  EXPECT_EQ(kernel.createFileCalls(), 0);
}

}  // namespace
