// How the device queries fail: an absent or unopenable device, a refused request (the Win32
// error in the trace), an empty channel-count reply, and a host passing a null pointer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "queries_fixture.h"

namespace {

// "句柄无效！！！！\n" in GBK, written out here so the test does not rely on the driver's header.
const std::string kInvalidHandleLine =
    "\xbe\xe4\xb1\xfa\xce\xde\xd0\xa7\xa3\xa1\xa3\xa1\xa3\xa1\xa3\xa1\n";

using BreakDevice = std::function<void(sim::SimulatedKernelDriver&)>;

// Like the three factories below, this returns a closure that a table row stores. Nothing happens
// until the test hands it that test's own simulated device, so building the table at static
// initialisation touches no device.
BreakDevice noInterface() {
  return [](sim::SimulatedKernelDriver& kernel) { kernel.setInterfacePaths({}); };
}
// The error is captured by value because the closure outlives this call. An error of 0 passed to
// failOpen lifts the refusal again, as the handle test further down does.
BreakDevice openRefused(DWORD error) {
  return [error](sim::SimulatedKernelDriver& kernel) { kernel.failOpen(error); };
}
// Only the one control code fails and opening still works. The driver therefore gets as far as the
// request, and the trace shows that request's error instead of the line for a missing handle.
BreakDevice requestRefused(DWORD code, DWORD error) {
  return [code, error](sim::SimulatedKernelDriver& kernel) { kernel.failCode(code, error); };
}
BreakDevice emptyChannelReply() {
  return [](sim::SimulatedKernelDriver& kernel) {
    sim::ControlReply reply;
    // The reply carries bytes although its reported length is 0, so the call fails on the length
    // alone. The request itself succeeds, which is why the matching row expects no error line
    // after "get Channels.".
    reply.bytes = {1, 0, 0, 0, 1, 0, 0, 0};
    reply.lengthSet = true;
    reply.replyLength = 0;
    kernel.setReply(IOCTL_ASIO_GET_CHANNELS, reply);
  };
}

// One query under a broken device: what it needs while the device still works (may be empty),
// the call with marker outputs, which checks what it must leave alone, and what must hold after
// it (may be empty).
struct Query {
  // Runs before the device is broken and before the trace is cleared, so what it logs is not
  // compared. An empty function must be tested before use, since calling it throws
  // std::bad_function_call.
  std::function<void(QueryTest&)> prepare;
  // Returns the driver's result instead of checking it, because the test compares it for all
  // queries alike. The trace is compared right after, so a further driver call in here could add
  // lines the row does not list.
  std::function<ASIOError(QueryTest&)> call;
  // Runs once the trace has been compared, so it may call the driver freely. The device is still
  // broken at this point unless the function resets it.
  std::function<void(QueryTest&)> afterwards;
};

// The counts stay unknown: with the device back, the next call asks it again.
const Query getChannels = {{},
                           [](QueryTest& t) {
                             long inputs = kMarker, outputs = kMarker;
                             ASIOError result = t.driver->getChannels(&inputs, &outputs);
                             EXPECT_EQ(inputs, kMarker);
                             EXPECT_EQ(outputs, kMarker);
                             return result;
                           },
                           [](QueryTest& t) {
                             // The reset brings the device back, and clearing the exchanges makes
                             // the code list below hold the next call alone. Exactly one channel
                             // request there shows that the failed call cached nothing; a cached
                             // answer would leave the list empty.
                             t.kernel.reset();
                             t.kernel.clearExchanges();
                             long inputs = kMarker, outputs = kMarker;
                             EXPECT_EQ(t.driver->getChannels(&inputs, &outputs), ASE_OK);
                             EXPECT_EQ(inputs, 12);
                             EXPECT_EQ(outputs, 14);
                             EXPECT_EQ(t.kernel.exchangedCodes(),
                                       std::vector<DWORD>{IOCTL_ASIO_GET_CHANNELS});
                           }};

// All four outputs must keep their markers, so a partly filled answer fails too. The latencies
// afterwards must still be 256 + 88 = 344 and 256 + 132 = 388, which shows that neither the rate
// nor the buffer size moved.
const Query getBufferSize = {{},
                             [](QueryTest& t) {
                               long sizes[4] = {kMarker, kMarker, kMarker, kMarker};
                               ASIOError result = t.driver->getBufferSize(&sizes[0], &sizes[1],
                                                                          &sizes[2], &sizes[3]);
                               for (long size : sizes) EXPECT_EQ(size, kMarker);
                               return result;
                             },
                             [](QueryTest& t) { EXPECT_EQ(t.latencies(), kFirstLatencies); }};

const Query getSampleRate = {
    {},
    [](QueryTest& t) {
      // 12345.0 serves as the marker here; it is exact in a double, so comparing with == is sound.
      ASIOSampleRate rate = 12345.0;
      ASIOError result = t.driver->getSampleRate(&rate);
      EXPECT_EQ(rate, 12345.0);
      return result;
    },
    [](QueryTest& t) { EXPECT_EQ(t.latencies(), kFirstLatencies) << "the rate changed"; }};

// A rate the driver would take from a device that could be asked: nothing changes, and the
// stream's first switch (the device back) shows no change.
const Query setSampleRate = {[](QueryTest& t) { ASSERT_EQ(t.createTimeInfoBuffers(), ASE_OK); },
                             [](QueryTest& t) { return t.driver->setSampleRate(48000.0); },
                             [](QueryTest& t) {
                               EXPECT_EQ(t.latencies(), kFirstLatencies) << "the rate changed";
                               // The reset has to precede firstSwitchRecord, which needs a working
                               // device to start the stream and sets its own 48000 Hz reply on it.
                               t.kernel.reset();
                               const SeenRecord seen = t.firstSwitchRecord();
                               // The device reports 48000 Hz by now, so 44100 can only be the rate
                               // the driver held before the refused call.
                               EXPECT_EQ(seen.sampleRate, 44100.0);
                               EXPECT_EQ(seen.flags, kFreshRecordFlags);
                               EXPECT_EQ(t.host->sampleRateChangeCount(), 0);
                             }};

// There is no output to mark, so the result, the trace and the latencies are all there is to
// check. Asking about 48000 must not make the driver adopt it.
const Query canSampleRate = {
    {},
    [](QueryTest& t) { return t.driver->canSampleRate(48000.0); },
    [](QueryTest& t) { EXPECT_EQ(t.latencies(), kFirstLatencies) << "the rate changed"; }};

// The type is written before the device is asked, so it is set also on failure.
const Query getChannelInfo = {{},
                              [](QueryTest& t) {
                                ASIOChannelInfo info = markedInfo(0, true);
                                ASIOError result = t.driver->getChannelInfo(&info);
                                EXPECT_EQ(info.type, ASIOSTInt32LSB);
                                EXPECT_EQ(info.isActive, kMarker);
                                EXPECT_EQ(info.channelGroup, kMarker);
                                EXPECT_TRUE(nameUntouched(info));
                                return result;
                              },
                              {}};

// One broken device paired with one query. The name becomes the end of the test's name, so it must
// be unique in the table and made of letters, digits or underscores. The trace lists the exact
// lines in order, line breaks included.
struct FailureRow {
  const char* name;
  BreakDevice breakDevice;
  Query query;
  Lines trace;
};

class QueryFailureTest : public QueryTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(QueryFailureTest, ReportsAHardwareMalfunctionWithItsTraceLines) {
  const FailureRow& row = GetParam();
  // The order matters: prepare needs the device working, and clearing the trace after it leaves
  // only the query's own lines to compare.
  if (row.query.prepare) row.query.prepare(*this);
  row.breakDevice(kernel);
  trace.clear();
  EXPECT_EQ(row.query.call(*this), ASE_HWMalfunction);
  // Compared before afterwards runs, because that step calls the driver again and would add lines.
  EXPECT_EQ(trace.lines(), row.trace);
  if (row.query.afterwards) row.query.afterwards(*this);
}

// The rows copy the queries and the GBK line, so those must be defined above this table to be
// initialised first. No device and a refused open give the same trace for a query. A refused
// request shows the Win32 error, in hexadecimal for getChannels and in decimal elsewhere: 31 is
// 0x1f and 1167 is 0x48f. The setSampleRate row refuses the request that reads the rate, as
// setting it asks the device first.
const FailureRow kFailureRows[] = {
    {"GetChannelsNoDevice",
     noInterface(),
     getChannels,
     {"get Channels.\n", "getChannels Quorvex Handle is Failed...."}},
    {"GetChannelsOpenRefused",
     openRefused(ERROR_ACCESS_DENIED),
     getChannels,
     {"get Channels.\n", "getChannels Quorvex Handle is Failed...."}},
    {"GetChannelsRefused",
     requestRefused(IOCTL_ASIO_GET_CHANNELS, ERROR_GEN_FAILURE),
     getChannels,
     {"get Channels.\n", "send IOCTL_ASIO_GET_CHANNELS failed!!!!! 0x1f\n"}},
    {"GetChannelsDeviceGone",
     requestRefused(IOCTL_ASIO_GET_CHANNELS, ERROR_DEVICE_NOT_CONNECTED),
     getChannels,
     {"get Channels.\n", "send IOCTL_ASIO_GET_CHANNELS failed!!!!! 0x48f\n"}},
    {"GetChannelsEmptyReply", emptyChannelReply(), getChannels, {"get Channels.\n"}},
    {"GetBufferSizeNoDevice",
     noInterface(),
     getBufferSize,
     {"getBufferSize.\n", kInvalidHandleLine}},
    {"GetBufferSizeOpenRefused",
     openRefused(ERROR_SHARING_VIOLATION),
     getBufferSize,
     {"getBufferSize.\n", kInvalidHandleLine}},
    {"GetBufferSizeRefused",
     requestRefused(IOCTL_ASIO_GET_BUFFER_SIZE, ERROR_GEN_FAILURE),
     getBufferSize,
     {"getBufferSize.\n", "Failed to get buffer size Failed: 31\n"}},
    {"GetBufferSizeDeviceGone",
     requestRefused(IOCTL_ASIO_GET_BUFFER_SIZE, ERROR_DEVICE_NOT_CONNECTED),
     getBufferSize,
     {"getBufferSize.\n", "Failed to get buffer size Failed: 1167\n"}},
    {"GetSampleRateNoDevice",
     noInterface(),
     getSampleRate,
     {"getSampleRate.\n", kInvalidHandleLine}},
    {"GetSampleRateOpenRefused",
     openRefused(ERROR_ACCESS_DENIED),
     getSampleRate,
     {"getSampleRate.\n", kInvalidHandleLine}},
    {"GetSampleRateRefused",
     requestRefused(IOCTL_ASIO_GET_SAMPLE_RATE, ERROR_GEN_FAILURE),
     getSampleRate,
     {"getSampleRate.\n", "Failed to get  Samplerate Failed: 31\n"}},
    {"GetSampleRateDeviceGone",
     requestRefused(IOCTL_ASIO_GET_SAMPLE_RATE, ERROR_DEVICE_NOT_CONNECTED),
     getSampleRate,
     {"getSampleRate.\n", "Failed to get  Samplerate Failed: 1167\n"}},
    {"SetSampleRateNoDevice",
     noInterface(),
     setSampleRate,
     {"ASIO  set Samplerate:  48000", kInvalidHandleLine}},
    {"SetSampleRateOpenRefused",
     openRefused(ERROR_ACCESS_DENIED),
     setSampleRate,
     {"ASIO  set Samplerate:  48000", kInvalidHandleLine}},
    {"SetSampleRateRefused",
     requestRefused(IOCTL_ASIO_GET_SAMPLE_RATE, ERROR_GEN_FAILURE),
     setSampleRate,
     {"ASIO  set Samplerate:  48000", "Failed to get  Samplerate Failed: 31\n"}},
    {"CanSampleRateNoDevice", noInterface(), canSampleRate, {kInvalidHandleLine}},
    {"CanSampleRateOpenRefused",
     openRefused(ERROR_ACCESS_DENIED),
     canSampleRate,
     {kInvalidHandleLine}},
    {"CanSampleRateRefused",
     requestRefused(IOCTL_ASIO_GET_SAMPLE_RATE, ERROR_GEN_FAILURE),
     canSampleRate,
     {"Failed to get  Samplerate Failed: 31\n"}},
    {"CanSampleRateDeviceGone",
     requestRefused(IOCTL_ASIO_GET_SAMPLE_RATE, ERROR_DEVICE_NOT_CONNECTED),
     canSampleRate,
     {"Failed to get  Samplerate Failed: 1167\n"}},
    {"GetChannelInfoNoDevice",
     noInterface(),
     getChannelInfo,
     {"getChannelInfo.\n", kInvalidHandleLine}},
    {"GetChannelInfoOpenRefused",
     openRefused(ERROR_ACCESS_DENIED),
     getChannelInfo,
     {"getChannelInfo.\n", kInvalidHandleLine}},
    {"GetChannelInfoRefused",
     requestRefused(IOCTL_ASIO_GET_PID, ERROR_GEN_FAILURE),
     getChannelInfo,
     {"getChannelInfo.\n", "Failed to get  PID Failed: 31\n"}},
    {"GetChannelInfoDeviceGone",
     requestRefused(IOCTL_ASIO_GET_PID, ERROR_DEVICE_NOT_CONNECTED),
     getChannelInfo,
     {"getChannelInfo.\n", "Failed to get  PID Failed: 1167\n"}},
};

INSTANTIATE_TEST_SUITE_P(Queries,
                         QueryFailureTest,
                         ::testing::ValuesIn(kFailureRows),
                         [](const ::testing::TestParamInfo<FailureRow>& info) {
                           // Names each test after its row; without this the tests would carry
                           // only the row's index.
                           return std::string(info.param.name);
                         });

// A refused open leaves no handle behind; a refused request keeps the one it was sent on.
TEST_F(QueryTest, AFailedOpenHoldsNoHandleAndARefusedRequestKeepsItsHandle) {
  long sizes[4];
  // This call must succeed so that the driver holds an open handle for the next step to lose.
  ASSERT_EQ(driver->getBufferSize(&sizes[0], &sizes[1], &sizes[2], &sizes[3]), ASE_OK);
  kernel.failOpen(ERROR_ACCESS_DENIED);
  EXPECT_EQ(driver->getBufferSize(&sizes[0], &sizes[1], &sizes[2], &sizes[3]), ASE_HWMalfunction);
  EXPECT_EQ(kernel.closeCount(), 1) << "the earlier handle is closed before the open";
  // One close and no open handle together show that the old handle was given back and the refused
  // open left nothing in its place.
  EXPECT_EQ(kernel.openHandleCount(), 0);

  // Opening works again while the request is refused, so the next call opens a new handle and
  // fails only afterwards.
  kernel.failOpen(0);
  kernel.failCode(IOCTL_ASIO_GET_BUFFER_SIZE, ERROR_GEN_FAILURE);
  EXPECT_EQ(driver->getBufferSize(&sizes[0], &sizes[1], &sizes[2], &sizes[3]), ASE_HWMalfunction);
  // The count went from 0 to 1: the handle was opened by this call and survived its refused
  // request.
  EXPECT_EQ(kernel.openHandleCount(), 1);
  EXPECT_EQ(kernel.unknownHandleCloses(), 0);
}

// A null output pointer is refused before anything changes; only the first trace line is written.
struct NullPointerRow {
  const char* name;
  // Takes only the driver, so the remaining outputs have to be the variables at namespace scope
  // below.
  std::function<ASIOError(IASIO*)> call;
  const char* firstLine;
};

// Shared by all rows, hence reset before each test. A getBufferSize row has three valid outputs
// and uses markedLong for two of them, which still exposes a write through either.
long markedLong = kMarker;
long otherLong = kMarker;
ASIOClockSource markedClock;

class NullPointerTest : public QueryTest, public ::testing::WithParamInterface<NullPointerRow> {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    markedLong = otherLong = kMarker;
    // Fills every byte, padding included, so that the test can compare the whole record with
    // memcmp against one filled the same way.
    memset(&markedClock, 0xcd, sizeof(markedClock));
  }
};

// What the call could have changed is seen through what it feeds: the latencies (the rate), the
// stream's first time-info switch, and the channel counts, which the next getChannels asks for.
TEST_P(NullPointerTest, RefusesBeforeAnythingChanges) {
  const NullPointerRow& row = GetParam();
  // Buffers must exist for the stream that is started later to show its first switch. They come
  // before the open count and the trace are taken, so their own effects are left out.
  ASSERT_EQ(createTimeInfoBuffers(), ASE_OK);
  const int opens = kernel.createFileCalls();
  trace.clear();
  EXPECT_EQ(row.call(driver), ASE_InvalidParameter);
  EXPECT_EQ(trace.lines(), Lines{row.firstLine});
  EXPECT_EQ(markedLong, kMarker);
  EXPECT_EQ(otherLong, kMarker);
  ASIOClockSource untouched;
  memset(&untouched, 0xcd, sizeof(untouched));
  EXPECT_EQ(memcmp(&markedClock, &untouched, sizeof(untouched)), 0);
  // An unchanged count shows that the pointer was refused before the driver tried to open the
  // device.
  EXPECT_EQ(kernel.createFileCalls(), opens) << "the device was opened";

  EXPECT_EQ(latencies(), kFirstLatencies) << "the rate changed";
  // The stream runs against a device reporting 48000 Hz, so a record with 44100 and no change flag
  // shows the driver's own rate untouched.
  const SeenRecord seen = firstSwitchRecord();
  EXPECT_EQ(seen.sampleRate, 44100.0);
  EXPECT_EQ(seen.flags, kFreshRecordFlags);
  // Drops the requests made by the stream just run. The single channel request expected below then
  // proves that the refused call did not mark the counts as known.
  kernel.clearExchanges();
  long inputs = kMarker, outputs = kMarker;
  EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
  EXPECT_EQ(kernel.exchangedCodes(), std::vector<DWORD>{IOCTL_ASIO_GET_CHANNELS})
      << "the channel counts were taken as known";
}

// Each row passes one null and keeps the other arguments valid, so every pointer is shown to be
// checked by itself. A row with two nulls would pass even if only one were checked.
const NullPointerRow kNullPointerRows[] = {
    {"GetChannelsInputs", [](IASIO* d) { return d->getChannels(nullptr, &markedLong); },
     "get Channels.\n"},
    {"GetChannelsOutputs", [](IASIO* d) { return d->getChannels(&markedLong, nullptr); },
     "get Channels.\n"},
    {"GetLatenciesInput", [](IASIO* d) { return d->getLatencies(nullptr, &markedLong); },
     "getLatencies.\n"},
    {"GetLatenciesOutput", [](IASIO* d) { return d->getLatencies(&markedLong, nullptr); },
     "getLatencies.\n"},
    {"GetBufferSizeMinimum",
     [](IASIO* d) { return d->getBufferSize(nullptr, &markedLong, &otherLong, &markedLong); },
     "getBufferSize.\n"},
    {"GetBufferSizeMaximum",
     [](IASIO* d) { return d->getBufferSize(&markedLong, nullptr, &otherLong, &markedLong); },
     "getBufferSize.\n"},
    {"GetBufferSizePreferred",
     [](IASIO* d) { return d->getBufferSize(&markedLong, &otherLong, nullptr, &markedLong); },
     "getBufferSize.\n"},
    {"GetBufferSizeGranularity",
     [](IASIO* d) { return d->getBufferSize(&markedLong, &otherLong, &markedLong, nullptr); },
     "getBufferSize.\n"},
    {"GetSampleRate", [](IASIO* d) { return d->getSampleRate(nullptr); }, "getSampleRate.\n"},
    {"GetClockSourcesArray", [](IASIO* d) { return d->getClockSources(nullptr, &markedLong); },
     "getClockSources.\n"},
    {"GetClockSourcesCount", [](IASIO* d) { return d->getClockSources(&markedClock, nullptr); },
     "getClockSources.\n"},
    {"GetChannelInfo", [](IASIO* d) { return d->getChannelInfo(nullptr); }, "getChannelInfo.\n"},
};

// The prefix matches the other suite's, but the fixture name is part of the full test name, so the
// two do not clash.
INSTANTIATE_TEST_SUITE_P(Queries,
                         NullPointerTest,
                         ::testing::ValuesIn(kNullPointerRows),
                         [](const ::testing::TestParamInfo<NullPointerRow>& info) {
                           return std::string(info.param.name);
                         });

// The cached answer is refused just the same.
TEST_F(QueryTest, NullChannelCountIsRefusedAlsoFromTheCache) {
  long inputs = 0, outputs = 0;
  // A successful call first, so that the driver knows the counts and could answer the next one
  // without the device.
  ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
  trace.clear();
  outputs = kMarker;
  EXPECT_EQ(driver->getChannels(nullptr, &outputs), ASE_InvalidParameter);
  // The valid output keeps its marker: a refused call must not deliver half an answer, even with
  // the counts at hand.
  EXPECT_EQ(outputs, kMarker);
  EXPECT_EQ(trace.lines(), Lines{"get Channels.\n"});
}

}  // namespace
