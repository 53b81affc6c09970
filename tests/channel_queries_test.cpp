// getChannels and getChannelInfo through the host's IASIO interface, over the simulated kernel
// driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "queries_fixture.h"

namespace {

using ChannelsTest = QueryTest;

// The first call opens the device and sends one request; the second has to give 12 and 14 without
// any contact. The trace line marks the call, not a query, so it appears both times.
TEST_F(ChannelsTest, AsksTheDeviceOnceAndAnswersFromTheCacheAfterwards) {
  long inputs = kMarker, outputs = kMarker;
  ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
  EXPECT_EQ(inputs, 12);
  EXPECT_EQ(outputs, 14);
  EXPECT_EQ(trace.lines(), Lines{"get Channels.\n"});
  ASSERT_EQ(kernel.exchanges().size(), 1u);
  EXPECT_EQ(kernel.exchanges()[0].code, IOCTL_ASIO_GET_CHANNELS);
  // Room for two 32-bit counts, inputs first, the layout the raw replies in the tests below spell
  // out byte by byte.
  EXPECT_EQ(kernel.exchanges()[0].outputSize, 8u);
  EXPECT_TRUE(kernel.exchanges()[0].input.empty());
  EXPECT_EQ(kernel.openCount(), 1);
  EXPECT_EQ(kernel.openHandleCount(), 1) << "the handle stays open after the query";

  // The device goes away and reports other counts: the cache still answers.
  kernel.setChannels(2, 2);
  // With no interface path left, a driver that looked for the device again would fail or raise the
  // list query count. The changed counts of 2 and 2 expose one that asked over its open handle
  // instead.
  kernel.setInterfacePaths({});
  kernel.clearExchanges();
  trace.clear();
  int listQueries = kernel.listSizeQueries();
  inputs = outputs = kMarker;
  ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
  EXPECT_EQ(inputs, 12);
  EXPECT_EQ(outputs, 14);
  EXPECT_EQ(trace.lines(), Lines{"get Channels.\n"});
  EXPECT_TRUE(kernel.exchanges().empty());
  EXPECT_EQ(kernel.listSizeQueries(), listQueries) << "the device was looked for";
  EXPECT_EQ(kernel.openCount(), 1);
  EXPECT_EQ(kernel.closeCount(), 0);
}

// getBufferSize leaves a handle open, so getChannels, with no counts cached yet, starts from an
// open device. It still opens a new one: two opens less one close leave one handle, so repeated
// queries don't pile handles up.
TEST_F(ChannelsTest, ReopensTheDeviceForTheQuery) {
  long bufferSizes[4];
  ASSERT_EQ(
      driver->getBufferSize(&bufferSizes[0], &bufferSizes[1], &bufferSizes[2], &bufferSizes[3]),
      ASE_OK);
  ASSERT_EQ(kernel.openCount(), 1);

  long inputs = 0, outputs = 0;
  ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
  EXPECT_EQ(kernel.openCount(), 2);
  EXPECT_EQ(kernel.closeCount(), 1) << "the previous handle is closed first";
  EXPECT_EQ(kernel.openHandleCount(), 1);
  EXPECT_EQ(kernel.unknownHandleCloses(), 0);
}

// Zero inputs is a valid answer, not a failed query, and 128 outputs are not cut down to what a
// known model has.
TEST_F(ChannelsTest, TakesTheCountsAsTheDeviceReportsThem) {
  kernel.setChannels(0, 128);
  long inputs = kMarker, outputs = kMarker;
  ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
  EXPECT_EQ(inputs, 0);
  EXPECT_EQ(outputs, 128);
}

// The reply ends after the first little-endian word, which reads as 6 inputs. The outputs must
// then come back as 0, neither the caller's marker nor something left in the buffer, and the call
// still succeeds.
TEST_F(ChannelsTest, AFourByteReplyGivesNoOutputs) {
  sim::ControlReply reply;
  reply.bytes = {6, 0, 0, 0};
  kernel.setReply(IOCTL_ASIO_GET_CHANNELS, reply);
  long inputs = kMarker, outputs = kMarker;
  ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
  EXPECT_EQ(inputs, 6);
  EXPECT_EQ(outputs, 0);
  EXPECT_EQ(trace.lines(), Lines{"get Channels.\n"});
}

TEST_F(ChannelsTest, AReplyOfNoBytesFailsWithoutATraceLineAndStaysStale) {
  // The kernel driver fills the buffer but reports that it returned nothing.
  sim::ControlReply reply;
  reply.bytes = {12, 0, 0, 0, 14, 0, 0, 0};
  // The reported length decides, not the buffer's contents: the bytes hold a plausible 12 and 14,
  // yet a length of 0 makes the call fail and leaves the host's variables as they were.
  reply.lengthSet = true;
  reply.replyLength = 0;
  kernel.setReply(IOCTL_ASIO_GET_CHANNELS, reply);
  long inputs = kMarker, outputs = kMarker;
  EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_HWMalfunction);
  EXPECT_EQ(inputs, kMarker);
  EXPECT_EQ(outputs, kMarker);
  EXPECT_EQ(trace.lines(), Lines{"get Channels.\n"});

  // The output count differs from the 14 in the refused reply, so an answer of 14 here would show
  // that the refused counts had been kept.
  kernel.setChannels(12, 12);
  ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
  EXPECT_EQ(inputs, 12);
  EXPECT_EQ(outputs, 12);
  EXPECT_EQ(kernel.exchangedCodes(),
            (std::vector<DWORD>{IOCTL_ASIO_GET_CHANNELS, IOCTL_ASIO_GET_CHANNELS}));
}

// Fails in two places in turn: first no device is found, then the device is there but refuses the
// request. Neither may mark the counts as known, or the third call would answer without asking.
// The two exchanges at the end belong to the second and third calls, as the first never got as far
// as a request.
TEST_F(ChannelsTest, AFailureLeavesTheCountsStaleSoTheNextCallAsksAgain) {
  kernel.setInterfacePaths({});
  long inputs = kMarker, outputs = kMarker;
  EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_HWMalfunction);
  kernel.failCode(IOCTL_ASIO_GET_CHANNELS, ERROR_GEN_FAILURE);
  kernel.setInterfacePaths({sim::SimulatedKernelDriver::defaultPath()});
  EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_HWMalfunction);
  EXPECT_EQ(inputs, kMarker);
  EXPECT_EQ(outputs, kMarker);

  kernel.setChannels(12, 14);
  trace.clear();
  ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
  EXPECT_EQ(inputs, 12);
  EXPECT_EQ(outputs, 14);
  EXPECT_EQ(kernel.exchangedCodes(),
            (std::vector<DWORD>{IOCTL_ASIO_GET_CHANNELS, IOCTL_ASIO_GET_CHANNELS}));
}

using ChannelInfoTest = QueryTest;

TEST_F(ChannelInfoTest, AnswersTypeGroupStateAndNameWithTheTraceOfTheModel) {
  ASIOChannelInfo info = markedInfo(13, false);
  ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
  EXPECT_EQ(info.channel, 13);
  EXPECT_EQ(info.isInput, ASIOFalse);
  EXPECT_EQ(info.isActive, ASIOFalse);
  EXPECT_EQ(info.channelGroup, 0);
  EXPECT_EQ(info.type, ASIOSTInt32LSB);
  EXPECT_STREQ(info.name, "OUT14");
  // Starts at the terminator, so both it and the rest of the field have to be zero, with nothing
  // of the caller's earlier contents left behind the name.
  for (size_t i = strlen("OUT14"); i < sizeof(info.name); ++i) {
    EXPECT_EQ(info.name[i], '\0') << "name byte " << i << " was not cleared";
  }
  EXPECT_EQ(trace.lines(), (Lines{"getChannelInfo.\n", "Quorvex Device PID is: 2\n"}));
  ASSERT_EQ(kernel.exchanges().size(), 1u);
  EXPECT_EQ(kernel.exchanges()[0].code, IOCTL_ASIO_GET_PID);
  EXPECT_EQ(kernel.exchanges()[0].outputSize, 4u);
}

// Channel numbers count from 0 and names from 1. A name without a space comes from the model's own
// list, one with a space is the fallback for a channel past that list or an unknown model. For
// model 1, output 11 is "OUT12" but output 12 is "OUT 13"; model 2 has 14 outputs, so its fallback
// starts at output 14 with "OUT 15".
TEST_F(ChannelInfoTest, NamesByTheModelTheDeviceReports) {
  struct Case {
    uint32_t model;
    bool isInput;
    long channel;
    const char* expected;
  };
  const Case cases[] = {
      {1, true, 0, "MIC1"},           {1, true, 3, "OTG4"},       {1, true, 11, "IN12"},
      {1, false, 0, "OUT1"},          {1, false, 11, "OUT12"},    {1, false, 12, "OUT 13"},
      {1, true, 12, "IN 13"},         {2, true, 2, "OTG3"},       {2, false, 9, "OUT10"},
      {2, false, 13, "OUT14"},        {2, false, 14, "OUT 15"},   {2, true, 127, "IN 128"},
      {7, true, 0, "IN 1"},           {7, false, 127, "OUT 128"}, {0, false, 5, "OUT 6"},
      {0x80000000u, true, 1, "IN 2"},
  };
  for (const Case& c : cases) {
    kernel.setWordReply(IOCTL_ASIO_GET_PID, c.model);
    trace.clear();
    ASIOChannelInfo info = markedInfo(c.channel, c.isInput);
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK) << "model " << c.model;
    EXPECT_STREQ(info.name, c.expected)
        << "model " << c.model << (c.isInput ? " input " : " output ") << c.channel;
    // The trace prints the model as a signed number, so 0x80000000 appears as -2147483648.
    EXPECT_EQ(trace.lines(),
              (Lines{"getChannelInfo.\n", "Quorvex Device PID is: " +
                                              std::to_string(static_cast<int>(c.model)) + "\n"}));
  }
}

// Output 12 tells the models apart: past the list of model 1, within that of model 2. A cached
// model would repeat "OUT 13" on the second call. Each call also opens the device anew and closes
// the previous handle, hence two opens and one close.
TEST_F(ChannelInfoTest, AsksForTheModelOnEveryCall) {
  kernel.setWordReply(IOCTL_ASIO_GET_PID, 1);
  ASIOChannelInfo info = markedInfo(12, false);
  ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
  EXPECT_STREQ(info.name, "OUT 13");

  kernel.setWordReply(IOCTL_ASIO_GET_PID, 2);
  info = markedInfo(12, false);
  ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
  EXPECT_STREQ(info.name, "OUT13");
  EXPECT_EQ(kernel.exchangedCodes(), (std::vector<DWORD>{IOCTL_ASIO_GET_PID, IOCTL_ASIO_GET_PID}));
  EXPECT_EQ(kernel.openCount(), 2);
  EXPECT_EQ(kernel.closeCount(), 1);
}

TEST_F(ChannelInfoTest, RefusesAChannelOutsideZeroTo127WithoutTouchingTheRecord) {
  // The nearest values on either side of the range, then the extremes of a 32-bit long. The
  // smallest is written as a subtraction because 2147483648 does not fit in such a long.
  for (long channel : {-1L, 128L, -2147483647L - 1, 2147483647L}) {
    for (bool isInput : {true, false}) {
      trace.clear();
      ASIOChannelInfo info = markedInfo(channel, isInput);
      EXPECT_EQ(driver->getChannelInfo(&info), ASE_InvalidParameter) << "channel " << channel;
      EXPECT_EQ(info.type, kMarker) << "channel " << channel;
      EXPECT_EQ(info.isActive, kMarker);
      EXPECT_EQ(info.channelGroup, kMarker);
      EXPECT_TRUE(nameUntouched(info));
      EXPECT_EQ(trace.lines(), Lines{"getChannelInfo.\n"});
    }
  }
  // These totals cover all eight calls of the loop: the channel is checked before the device is
  // opened, though after the trace line is written.
  EXPECT_EQ(kernel.createFileCalls(), 0);
  EXPECT_TRUE(kernel.exchanges().empty());
}

// The last accepted number, one below the 128 refused above.
TEST_F(ChannelInfoTest, TheHighestChannelIsAsked) {
  ASIOChannelInfo info = markedInfo(127, true);
  ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
  EXPECT_STREQ(info.name, "IN 128");
}

TEST_F(ChannelInfoTest, ActiveExactlyForTheChannelsThatHaveABuffer) {
  // Inputs 5 and 2, output 3, created over buffers on inputs 5, 2 and 7: the entry of input 7
  // is left past the count.
  ASIOBufferInfo earlier[] = {
      {ASIOTrue, 5, {}}, {ASIOTrue, 2, {}}, {ASIOTrue, 7, {}}, {ASIOFalse, 3, {}}};
  ASSERT_EQ(driver->createBuffers(earlier, 4, 256, &host->callbacks), ASE_OK);
  ASIOBufferInfo infos[] = {{ASIOTrue, 5, {}}, {ASIOTrue, 2, {}}, {ASIOFalse, 3, {}}};
  // Replaces the first set without a disposeBuffers in between, so the lookup must stop at the new
  // count and not run on into older entries.
  ASSERT_EQ(driver->createBuffers(infos, 3, 256, &host->callbacks), ASE_OK);

  struct Case {
    bool isInput;
    long channel;
    ASIOBool expected;
  };
  // Input 7 is the leftover entry. Input 3 and outputs 5 and 2 carry numbers that are active only
  // in the other direction, so a lookup by number alone would fail on them.
  const Case cases[] = {
      {true, 5, ASIOTrue},   {true, 2, ASIOTrue},   {true, 7, ASIOFalse},
      {true, 3, ASIOFalse},  {true, 0, ASIOFalse},  {false, 3, ASIOTrue},
      {false, 5, ASIOFalse}, {false, 2, ASIOFalse}, {false, 0, ASIOFalse},
  };
  for (const Case& c : cases) {
    ASIOChannelInfo info = markedInfo(c.channel, c.isInput);
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, c.expected) << (c.isInput ? "input " : "output ") << c.channel;
  }

  // After disposeBuffers no channel is active.
  ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
  // Asks for input 5 and output 3, both active until the call above.
  for (bool isInput : {true, false}) {
    ASIOChannelInfo info = markedInfo(isInput ? 5 : 3, isInput);
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, ASIOFalse);
  }
}

TEST_F(ChannelInfoTest, ActiveAfterCreateBuffersAndInactiveAfterDisposeBuffers) {
  static ASIOCallbacks callbacks = {};  // outlives the object, whatever fails below
  // createBuffers asks the host through asioMessage, so this pointer has to be set. The others may
  // stay null because the stream is not started here.
  callbacks.asioMessage = [](long, long, void*, double*) -> long { return 0; };
  ASIOBufferInfo infos[2] = {{ASIOTrue, 3, {}}, {ASIOFalse, 13, {}}};
  ASSERT_EQ(driver->createBuffers(infos, 2, 256, &callbacks), ASE_OK);

  struct Case {
    bool isInput;
    long channel;
    ASIOBool expected;
  };
  // The last two rows swap the directions of the first two, so each number is tested once with a
  // buffer and once without.
  const Case created[] = {
      {true, 3, ASIOTrue}, {false, 13, ASIOTrue}, {true, 13, ASIOFalse}, {false, 3, ASIOFalse}};
  for (const Case& c : created) {
    ASIOChannelInfo info = markedInfo(c.channel, c.isInput);
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, c.expected) << (c.isInput ? "input " : "output ") << c.channel;
  }

  ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
  // Runs over the same channels but ignores the expected column: after disposeBuffers all four
  // must be inactive.
  for (const Case& c : created) {
    ASIOChannelInfo info = markedInfo(c.channel, c.isInput);
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, ASIOFalse) << (c.isInput ? "input " : "output ") << c.channel;
  }
}

TEST_F(ChannelInfoTest, AnyNonZeroIsInputMeansAnInput) {
  ASIOChannelInfo info = markedInfo(0, true);
  // A comparison with ASIOTrue, which is 1, would take 2 for an output and give "OUT1"; the name
  // shows which list was used.
  info.isInput = 2;
  ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
  EXPECT_STREQ(info.name, "MIC1");
}

}  // namespace
