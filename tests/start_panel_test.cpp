// start and the panel link: the pipe thread restarted on every call, and the 'active' record
// sent once streaming runs, whatever becomes of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "streaming/audio_thread.h"
#include "panel/pipe_server.h"
#include "support/import_patch.h"
#include "support/panel_fixture.h"
#include "support/streaming_fixture.h"

namespace {

using StartPanelTest = StreamingTest;

// The line of the pipe thread that the latest restart of the panel link created.
std::string pipeThreadCreatedLine() {
  return "pipeReadThreadHandle Created ID is " +
         std::to_string(PipeServer::instance().recordedThreadId()) + "!\n";
}

TEST_F(StartPanelTest, BeforeCreateBuffersRestartsOnlyThePanelLink) {
  TraceCapture trace;
  EXPECT_EQ(driver->start(), ASE_NotPresent);
  ASSERT_NE(PipeServer::instance().served(), nullptr);
  ASSERT_NE(PipeServer::instance().recordedThreadId(), 0u);
  const std::string firstThread = pipeThreadCreatedLine();
  EXPECT_EQ(driver->start(), ASE_NotPresent);
  EXPECT_EQ(trace.linesOfThread(GetCurrentThreadId()),
            joinLines({{"asio start.\n"},
                       kCloseWithoutThread,
                       {"ASIO waiting Pannel \n", firstThread, "asio start.\n"},
                       kCloseWithThread,
                       {"ASIO waiting Pannel \n", pipeThreadCreatedLine()}}));
  EXPECT_FALSE(clock.holdsEvents());
  EXPECT_EQ(recordedAudioThreadId(), 0u);
  EXPECT_EQ(kernel.openCount(), 0);
}

TEST_F(StartPanelTest, TellsARunningPanelThatTheDriverIsActive) {
  // The server has to exist before start, or the driver finds no pipe to open.
  PanelServer panel;
  ASSERT_EQ(host->createBuffers(2, 2, kFrames), ASE_OK);
  TraceCapture trace;
  ASSERT_EQ(driver->start(), ASE_OK);
  // The record crosses a pipe, so start may return before the server has read it.
  ASSERT_TRUE(panel.waitForRecords(1));
  EXPECT_EQ(panel.records()[0], statusRecordBytes(kFrames, 1024, 44100, 1, 0));
  const std::string audioThreadCreated =
      "ASIOThreadHandle Created ID is " + std::to_string(recordedAudioThreadId()) + "!\n";
  EXPECT_EQ(trace.linesOfThread(GetCurrentThreadId()),
            joinLines({{"asio start.\n"},
                       kCloseWithoutThread,
                       {"ASIO waiting Pannel \n", pipeThreadCreatedLine(), audioThreadCreated,
                        "Timer On Func!\n", "Start In..............!!!\n"}}));
}

// The panel drops the driver as soon as it has opened the pipe, so the driver's write fails. The
// driver's own CreateFileA is where the test steps in: it opens the pipe, then the panel drops.
PanelServer* droppingPanel = nullptr;

// Runs inside the driver's own call, which places the drop after a successful open and before the
// write. The signature has to match CreateFileA exactly, as callers reach it through the import
// table.
HANDLE WINAPI openThenDrop(LPCSTR name,
                           DWORD access,
                           DWORD share,
                           LPSECURITY_ATTRIBUTES security,
                           DWORD disposition,
                           DWORD flags,
                           HANDLE templateFile) {
  // Looked up in kernel32's exports, which the patch leaves alone; a plain CreateFileA call here
  // would go through the patched import and recurse.
  static const auto createFile = reinterpret_cast<decltype(&CreateFileA)>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateFileA")));
  HANDLE opened = createFile(name, access, share, security, disposition, flags, templateFile);
  // Other files and failed opens pass straight through. After a failure no further system call
  // runs, so the driver still reads the error of the real open.
  if (opened != INVALID_HANDLE_VALUE && droppingPanel &&
      strcmp(name, PanelServer::kPipeName) == 0) {
    EXPECT_TRUE(droppingPanel->dropClient());
  }
  return opened;
}

struct PanelOutcome {
  const char* name;
  bool panelRuns;
  bool dropsTheDriver;
  // Compared with the lines after "Start In..............!!!" only; an empty list demands silence.
  std::vector<std::string> traced;  // what start traces about the record
};

void PrintTo(const PanelOutcome& outcome, std::ostream* out) { *out << outcome.name; }

class StartPanelOutcomeTest : public StreamingTest,
                              public ::testing::WithParamInterface<PanelOutcome> {};

// A host told that start failed while buffer switches arrive would never call stop.
TEST_P(StartPanelOutcomeTest, StartSucceedsWhateverBecomesOfTheRecord) {
  const PanelOutcome& outcome = GetParam();
  std::unique_ptr<PanelServer> panel;
  if (outcome.panelRuns) panel = std::make_unique<PanelServer>();
  droppingPanel = outcome.dropsTheDriver ? panel.get() : nullptr;
  ImportPatch patch(GetModuleHandleW(nullptr), "KERNEL32.dll", "CreateFileA",
                    reinterpret_cast<void*>(&openThenDrop));
  // Without the patch the panel would never drop, and the failing write would not be exercised.
  ASSERT_TRUE(patch.applied());
  ASSERT_EQ(host->createBuffers(2, 2, kFrames), ASE_OK);
  TraceCapture trace;

  EXPECT_EQ(driver->start(), ASE_OK);
  droppingPanel = nullptr;
  std::vector<std::string> lines = trace.linesOfThread(GetCurrentThreadId());
  ASSERT_FALSE(lines.empty());
  // If the line is missing, find returns end and the copy is empty, which the assertion below
  // catches before erase would act on an empty vector.
  std::vector<std::string> afterStartIn(
      std::find(lines.begin(), lines.end(), "Start In..............!!!\n"), lines.end());
  ASSERT_FALSE(afterStartIn.empty());
  afterStartIn.erase(afterStartIn.begin());
  EXPECT_EQ(afterStartIn, outcome.traced);
  EXPECT_TRUE(clock.ticking());
  EXPECT_TRUE(host->waitForSwitches(4)) << "streaming runs";
  if (panel) {
    // The dropped connection still counts as one record, with no bytes in it.
    ASSERT_TRUE(panel->waitForRecords(1));
    EXPECT_EQ(panel->records()[0], PipeBytes{}) << "nothing reached the panel";
  }
}

// An absent panel leaves no trace line, whereas the dropped one gives "Failed to write to the
// pipe: 233", the value of ERROR_PIPE_NOT_CONNECTED.
INSTANTIATE_TEST_SUITE_P(
    AbsentOrFailing,
    StartPanelOutcomeTest,
    ::testing::Values(PanelOutcome{"PanelAbsent", false, false, {}},
                      PanelOutcome{"WriteFails",
                                   true,
                                   true,
                                   {"Failed to write to the pipe: " +
                                    std::to_string(ERROR_PIPE_NOT_CONNECTED) + "\n"}}),
    [](const ::testing::TestParamInfo<PanelOutcome>& info) { return info.param.name; });

}  // namespace
