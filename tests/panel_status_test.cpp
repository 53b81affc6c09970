// The status record on \\.\pipe\QuorvexASIOToPannel: what controlPanel and the destructor send,
// and how each takes an absent panel or a failed write.
#include <string>

#include "driver/com_object.h"
#include "panel/pipe_server.h"
#include "panel/panel_status.h"
#include "streaming/stream_control.h"
#include "support/panel_fixture.h"
#include "support/stdout_capture.h"
#include "support/trace_hook.h"

namespace {

// The whole trace line, ending in the decimal error code: "Failed to write to the pipe: 233".
const std::string kWriteFailedLine =
    "Failed to write to the pipe: " + std::to_string(ERROR_PIPE_NOT_CONNECTED) + "\n";

using PanelStatusTest = PanelTest;

TEST_F(PanelStatusTest, ControlPanelSendsTheShowRecord) {
  // Sets the size directly, so a record with 512 in it needs no createBuffers.
  StreamControl::instance().setBufferFrames(512);
  PanelServer panel;
  EXPECT_EQ(driver->controlPanel(), ASE_OK);
  ASSERT_TRUE(panel.waitForRecords(1));
  EXPECT_EQ(panel.records()[0], statusRecordBytes(512, 1024, 44100, 1, 1));
}

TEST_F(PanelStatusTest, ARecordBeforeAnyCreateBuffersCarriesBufferSizeZero) {
  // The size lives in the StreamControl singleton, so a value left there earlier would end up in
  // the record; this stops the test before that can mislead.
  ASSERT_EQ(StreamControl::instance().bufferFrames(), 0) << "no createBuffers runs in this process";
  PanelServer panel;
  EXPECT_EQ(driver->controlPanel(), ASE_OK);
  ASSERT_TRUE(panel.waitForRecords(1));
  EXPECT_EQ(panel.records()[0], statusRecordBytes(0, 1024, 44100, 1, 1));
}

TEST_F(PanelStatusTest, DestructionSendsTheDriverGoneRecordAfterStopAndDisposeBuffers) {
  StreamControl::instance().setBufferFrames(384);
  PanelServer panel;
  releaseDriver();
  ASSERT_TRUE(panel.waitForRecords(1));
  // The last two fields are 0, where the record from controlPanel has 1 in both.
  EXPECT_EQ(panel.records()[0], statusRecordBytes(384, 1024, 44100, 0, 0));

  std::vector<std::string> lines = trace.lines();
  // Each search starts at the line found before it, so the indexes follow the order destructor,
  // stop, disposeBuffers, connect. A search that finds nothing gives -1.
  int destructor = indexOfLine(lines, "asio destructor called.\n");
  int stop = indexOfLine(lines, "asio stop.\n", destructor);
  int dispose = indexOfLine(lines, "disposeBuffers.\n", stop);
  int connected = indexOfLine(lines, "Connected to the pipe.\n", dispose);
  EXPECT_EQ(destructor, 0);
  EXPECT_LT(stop, dispose);
  EXPECT_NE(connected, -1) << "\"Connected to the pipe.\" follows stop and disposeBuffers";
}

TEST_F(PanelStatusTest, DestructionWithoutAPanelSendsNothingAndGoesOn) {
  releaseDriver();
  std::vector<std::string> lines = trace.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "asio destructor called.\n");
  EXPECT_EQ(trace.count("Connected to the pipe.\n"), 0);
  // The failed connect must not keep the destructor from finishing: the object no longer counts as
  // active.
  EXPECT_EQ(activeObjectCount, 0);
}

TEST_F(PanelStatusTest, ControlPanelWithoutAPanelRefusesAndStartsNoThread) {
  std::string printed;
  ASIOError result;
  {
    StdoutCapture out;
    result = driver->controlPanel();
    EXPECT_EQ(out.text(), "") << "a standard output that is a file gets no thread line";
    for (const std::string& line : trace.consoleLines()) printed += line;
  }
  EXPECT_EQ(result, ASE_InvalidParameter);
  EXPECT_EQ(trace.lines(),
            (std::vector<std::string>{"controlPanel.\n", "Failed to connect to the pipe.\n"}));
  EXPECT_EQ(PipeServer::instance().served(), nullptr);
  EXPECT_EQ(printed, "") << "no pipe thread was started";
}

TEST_F(PanelStatusTest, APanelPipeWithNoFreeInstanceCountsAsAbsent) {
  PanelServer panel;
  UniquePipe otherClient(CreateFileA(PanelServer::kPipeName, GENERIC_READ | GENERIC_WRITE, 0,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(otherClient) << GetLastError();

  EXPECT_EQ(driver->controlPanel(), ASE_InvalidParameter);
  EXPECT_EQ(trace.lines(),
            (std::vector<std::string>{"controlPanel.\n", "Failed to connect to the pipe.\n"}));
  EXPECT_EQ(PipeServer::instance().served(), nullptr);
}

// The panel drops the connection between the driver's open and its write.
TEST_F(PanelStatusTest, AFailedWriteIsTracedAndControlPanelRefusesWithoutARestart) {
  PanelServer panel;
  TraceHook dropOnOpen("Connected to the pipe.\n", [&] { EXPECT_TRUE(panel.dropClient()); });

  EXPECT_EQ(driver->controlPanel(), ASE_InvalidParameter);
  EXPECT_EQ(dropOnOpen.runs(), 1);
  EXPECT_EQ(trace.lines(), (std::vector<std::string>{"controlPanel.\n", "Connected to the pipe.\n",
                                                     kWriteFailedLine}));
  EXPECT_EQ(PipeServer::instance().served(), nullptr);
  ASSERT_TRUE(panel.waitForRecords(1));
  EXPECT_EQ(panel.records()[0], PipeBytes{}) << "nothing reached the panel";
}

TEST_F(PanelStatusTest, AFailedWriteAtDestructionLeavesOnlyItsTraceLine) {
  PanelServer panel;
  // The same drop as above, but the write now comes from the destructor, which has no result to
  // return: the trace is the one place the failure shows.
  TraceHook dropOnOpen("Connected to the pipe.\n", [&] { EXPECT_TRUE(panel.dropClient()); });

  releaseDriver();
  std::vector<std::string> lines = trace.lines();
  int connected = indexOfLine(lines, "Connected to the pipe.\n");
  ASSERT_NE(connected, -1);
  // With the connect line at index 3, say, there must be five lines, the failed write being the
  // one at index 4.
  ASSERT_EQ(static_cast<int>(lines.size()), connected + 2)
      << "the write's failure is the last line";
  EXPECT_EQ(lines[connected + 1], kWriteFailedLine);
  EXPECT_EQ(activeObjectCount, 0);
}

}  // namespace
