// The driver's pipe server thread on \\.\pipe\QuorvexPannelToASIO: its start and stop, what a
// panel's connection makes it do, and that stopping it neither stalls nor leaks.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/host_callbacks.h"
#include "driver/com_object.h"
#include "panel/panel_link.h"
#include "panel/pipe_server.h"
#include "panel/pipe_thread.h"
#include "support/panel_fixture.h"
#include "support/process_census.h"
#include "support/stdout_capture.h"
#include "support/trace_hook.h"

namespace {

// Generous bound that only a stall of hundreds of milliseconds crosses.
constexpr ULONGLONG kNoStallMs = 100;

// ConnectNamedPipe fails with ERROR_NO_DATA when the client has closed its end and the server has
// not disconnected yet, so this line marks a connect request made after the panel left.
const std::string kPanelClosedLine =
    "Failed to connect to the pipe: " + std::to_string(ERROR_NO_DATA) + "\n";

// The text must match the trace to the character. For thread 12 it ends in "ID is 12!" and a
// newline.
std::string createdLine(DWORD threadId) {
  return "pipeReadThreadHandle Created ID is " + std::to_string(threadId) + "!\n";
}

// A handle of the test's own to wait on the thread; null for 0.
UniqueThread openThread(DWORD threadId) {
  // SYNCHRONIZE is for WaitForSingleObject, the query right for GetExitCodeThread. A handle opened
  // before a restart keeps the thread object valid after the driver closes its own, so a test can
  // still see how the thread ended.
  return UniqueThread(
      threadId ? OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId)
               : nullptr);
}

// unique_ptr would otherwise call delete; the record is given up through its own release()
// instead.
struct ReleaseCallbacks {
  void operator()(HostCallbacks* callbacks) const { callbacks->release(); }
};

// Beside the fixture's driver object, a panel link of the test's own over a callbacks record of
// its own, made when a test first asks for it: the pipe thread's start, stop and service with no
// driver object around it.
class PipeThreadTest : public PanelTest {
 protected:
  // The driver's pipe thread started (a start before createBuffers restarts only the panel
  // link), then the host's callbacks given to the driver; what createBuffers asked is forgotten.
  void serveTheHostThroughTheDriver() {
    // ASE_NotPresent is the expected answer, since no buffers exist yet, but the pipe thread is
    // running afterwards. The reset at the end lets the tests read received().size() == 1 as the
    // panel's request alone.
    ASSERT_EQ(driver->start(), ASE_NotPresent);
    ASSERT_EQ(driver->createBuffers(nullptr, 0, 128, &HostMessages::callbacks), ASE_OK);
    HostMessages::reset();
  }

  PanelLink& link() {
    if (!ownLink) ownLink.emplace(*callbacks);
    return *ownLink;
  }

  std::unique_ptr<HostCallbacks, ReleaseCallbacks> callbacks{HostCallbacks::create()};
  std::optional<PanelLink> ownLink;  // goes before the callbacks it holds
};

TEST_F(PipeThreadTest, ControlPanelStartsAPipeThreadServingTheDriver) {
  PanelServer panel;
  std::string printed;
  ASIOError result;
  {
    StdoutCapture out;
    result = driver->controlPanel();
    EXPECT_EQ(out.text(), "") << "a standard output that is a file gets no thread line";
    for (const std::string& line : trace.consoleLines()) printed += line;
  }
  ASSERT_EQ(result, ASE_OK);
  DWORD id = pipeThreadId();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(hostLines(), joinLines({{"controlPanel.\n", "Connected to the pipe.\n"},
                                    kCloseWithoutThread,
                                    {"ASIO waiting Pannel \n", createdLine(id)}}));
  EXPECT_EQ(printed, "Thread created successfully. Thread ID: " + std::to_string(id) + "\n");
  ASSERT_TRUE(waitForTrace(kPipeCreatedLine));
  EXPECT_EQ(trace.linesOfThread(id),
            (std::vector<std::string>{"pipeReadThread start.\n", kPipeCreatedLine}));
  ASSERT_NE(PipeServer::instance().served(), nullptr);
  releaseDriver();
  EXPECT_EQ(PipeServer::instance().served(), nullptr) << "the link served was the driver object's";
}

TEST_F(PipeThreadTest, ARestartEndsThePreviousThreadAtOnceAndBeforeItsSuccessorStarts) {
  PanelServer panel;
  ASSERT_EQ(driver->controlPanel(), ASE_OK);
  // The restart should meet a thread that is already waiting for a panel, which is the state in
  // which its stop has to wake it.
  ASSERT_TRUE(waitForPendingConnect());
  ASSERT_TRUE(panel.waitForRecords(1));
  DWORD previousId = pipeThreadId();
  // Opened before the restart: afterwards the driver has closed its handle and the id may name
  // nothing, or another thread.
  UniqueThread previous = openThread(previousId);
  ASSERT_TRUE(previous);
  // From here the trace holds only the second call, so the old thread's sole remaining line can be
  // compared exactly.
  trace.clear();

  ULONGLONG began = GetTickCount64();
  ASSERT_EQ(driver->controlPanel(), ASE_OK);
  ULONGLONG took = GetTickCount64() - began;
  EXPECT_LT(took, kNoStallMs);
  // A timeout of 0 asks whether the thread has already ended and grants it no extra time.
  EXPECT_EQ(WaitForSingleObject(previous.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the stopped thread ended before controlPanel returned";

  DWORD id = pipeThreadId();
  ASSERT_NE(id, previousId);
  EXPECT_EQ(hostLines(), joinLines({{"controlPanel.\n", "Connected to the pipe.\n"},
                                    kCloseWithThread,
                                    {"ASIO waiting Pannel \n", createdLine(id)}}));
  EXPECT_EQ(trace.linesOfThread(previousId), std::vector<std::string>{"pipeReadThead exit.\n"})
      << "woken by its stop, the thread took it for no connection";
  ASSERT_TRUE(waitForTrace(kPipeCreatedLine));
  // These lines come from different threads, so their order is read from the common trace: the old
  // thread's exit precedes both the closing of its handle and the successor's first line.
  std::vector<std::string> lines = trace.lines();
  int exited = indexOfLine(lines, "pipeReadThead exit.\n");
  EXPECT_LT(exited, indexOfLine(lines, "CloseHandle call!\n"));
  EXPECT_LT(exited, indexOfLine(lines, "pipeReadThread start.\n"));
}

// Start fails both times because there are no buffers, yet it restarts the panel link each time.
// The trace is not cleared between the calls, so the successor's pipe is the second created line.
TEST_F(PipeThreadTest, TheRestartOfStartReturnsAtOnce) {
  ASSERT_EQ(driver->start(), ASE_NotPresent);
  ASSERT_TRUE(waitForPendingConnect());
  DWORD previousId = pipeThreadId();
  ULONGLONG began = GetTickCount64();
  ASSERT_EQ(driver->start(), ASE_NotPresent);
  EXPECT_LT(GetTickCount64() - began, kNoStallMs);
  EXPECT_NE(pipeThreadId(), previousId);
  EXPECT_TRUE(waitForTrace(kPipeCreatedLine, 2));
}

TEST_F(PipeThreadTest, ThePipeIsAByteModePipeWithBuffersOf1024BytesAndManyInstances) {
  link().serveStream();
  PanelClient panel;
  ASSERT_TRUE(panel.connect());
  DWORD flags = 0, outBuffer = 0, inBuffer = 0, maxInstances = 0;
  ASSERT_TRUE(GetNamedPipeInfo(panel.handle(), &flags, &outBuffer, &inBuffer, &maxInstances));
  EXPECT_EQ(flags, static_cast<DWORD>(PIPE_CLIENT_END | PIPE_TYPE_BYTE));
  EXPECT_EQ(outBuffer, 1024u);
  EXPECT_EQ(inBuffer, 1024u);
  // Unlimited instances: another server instance of the name can exist beside the driver's.
  UniquePipe another(CreateNamedPipeA(kDriverPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                      PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 1024, 1024, 1000,
                                      nullptr));
  EXPECT_TRUE(another) << GetLastError();
}

TEST_F(PipeThreadTest, AConnectionBeforeTheCallbacksAreSetAsksForNoReset) {
  link().serveStream();
  ASSERT_TRUE(waitForPendingConnect());
  PanelClient panel;
  ASSERT_TRUE(panel.connect());
  EXPECT_TRUE(waitForTrace("Client connected.\n"));
  EXPECT_TRUE(HostMessages::received().empty());
}

TEST_F(PipeThreadTest, EachConnectionDuringAWaitAsksTheHostForOneResetOnThePipeThread) {
  ASSERT_TRUE(callbacks->set(&HostMessages::callbacks));
  constexpr int kConnections = 3;
  for (int i = 0; i < kConnections; ++i) {
    link().serveStream();
    DWORD id = pipeThreadId();
    UniqueThread thread = openThread(id);
    ASSERT_TRUE(thread);
    ASSERT_TRUE(waitForPendingConnect(i + 1));
    PanelClient panel;
    ASSERT_TRUE(panel.connect());
    ASSERT_TRUE(waitUntil([&] { return HostMessages::received().size() == size_t(i) + 1; }, 3000));
    HostMessage message = HostMessages::received().back();
    EXPECT_EQ(message.selector, kAsioResetRequest);
    EXPECT_EQ(message.value, 0);
    EXPECT_EQ(message.message, nullptr);
    EXPECT_EQ(message.opt, nullptr);
    EXPECT_EQ(message.threadId, id);
    panel.close();
    ASSERT_EQ(WaitForSingleObject(thread.get(), 3000), static_cast<DWORD>(WAIT_OBJECT_0));
  }
  EXPECT_EQ(HostMessages::received().size(), size_t(kConnections));
  EXPECT_EQ(trace.count("Client connected.\n"), kConnections);
}

TEST_F(PipeThreadTest, BytesThePanelWritesAreNeverRead) {
  link().serveStream();
  ASSERT_TRUE(waitForPendingConnect());
  PanelClient panel;
  ASSERT_TRUE(panel.connect());
  ASSERT_TRUE(waitForTrace("Client connected.\n"));
  EXPECT_TRUE(panel.startWrite(PipeBytes(100, 0xab))) << "fits the driver's input buffer";
  // More than the buffer holds: the write completes only if the driver reads.
  EXPECT_FALSE(panel.startWrite(PipeBytes(4096, 0xcd)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_EQ(WaitForSingleObject(panel.writeEvent(), 700), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the driver read from its pipe";
}

// The panel connects between the pipe's creation and the first connect request.
TEST_F(PipeThreadTest, APanelConnectedAtOnceGetsNoResetAndTheThreadDoesNotSpin) {
  ASSERT_TRUE(callbacks->set(&HostMessages::callbacks));
  PanelClient panel;
  TraceHook connectEarly(kPipeCreatedLine, [&] { EXPECT_TRUE(panel.connect(500)); });
  link().serveStream();
  ASSERT_TRUE(waitForTrace("Client already connected.\n"));
  Sleep(1100);
  int passes = trace.count("Client already connected.\n");
  EXPECT_GE(passes, 2) << "the thread keeps asking while the panel stays";
  EXPECT_LE(passes, 5) << "the thread must pause between its requests";
  EXPECT_TRUE(HostMessages::received().empty());
  EXPECT_EQ(trace.count("Client connected.\n"), 0);

  UniqueThread thread = openThread(pipeThreadId());
  ASSERT_TRUE(thread);
  releaseDriver();  // the test's link is the last: its leaving stops the thread
  ULONGLONG began = GetTickCount64();
  link().shutDown();
  EXPECT_LT(GetTickCount64() - began, kNoStallMs) << "the pause wakes for a stop at once";
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST_F(PipeThreadTest, TheThreadEndsOnceThePanelClosesItsEndAndItsStopperClosesItsHandle) {
  link().serveStream();
  DWORD id = pipeThreadId();
  ASSERT_TRUE(waitForPendingConnect());
  PanelClient panel;
  ASSERT_TRUE(panel.connect());
  ASSERT_TRUE(waitForTrace("Client connected.\n"));
  panel.close();

  UniqueThread thread = openThread(id);
  ASSERT_TRUE(thread);
  ASSERT_EQ(WaitForSingleObject(thread.get(), 3000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD exitCode = 1;
  EXPECT_TRUE(GetExitCodeThread(thread.get(), &exitCode));
  EXPECT_EQ(exitCode, 0u);
  std::vector<std::string> lines = trace.linesOfThread(id);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
            (std::vector<std::string>{"pipeReadThread start.\n", kPipeCreatedLine,
                                      "Client connected.\n"}));
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{kPanelClosedLine, "pipeReadThead exit.\n"}));

  ASSERT_EQ(PipeServer::instance().recordedThreadId(), id) << "left to the stopper";
  trace.clear();
  link().serveStream();
  EXPECT_EQ(hostLines(),
            joinLines({kCloseWithThread, {"ASIO waiting Pannel \n", createdLine(pipeThreadId())}}));
  EXPECT_NE(PipeServer::instance().recordedThreadId(), id);
}

TEST_F(PipeThreadTest, ThreadThatCannotCreateItsPipeEndsWithMinus998AndStaysRecorded) {
  // Another server holds the name with a single instance.
  UniquePipe squatter(
      CreateNamedPipeA(kDriverPipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr));
  ASSERT_TRUE(squatter);
  link().serveStream();
  DWORD id = pipeThreadId();
  UniqueThread thread = openThread(id);
  ASSERT_TRUE(thread);
  ASSERT_EQ(WaitForSingleObject(thread.get(), 3000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeThread(thread.get(), &exitCode));
  EXPECT_EQ(exitCode, static_cast<DWORD>(-998));
  EXPECT_EQ(trace.linesOfThread(id),
            (std::vector<std::string>{
                "pipeReadThread start.\n",
                "Failed to create the pipe: " + std::to_string(ERROR_PIPE_BUSY) + "\n"}));
  EXPECT_EQ(PipeServer::instance().recordedThreadId(), id);
}

TEST_F(PipeThreadTest, ManyRestartsLeaveNoHandleOrThreadBehind) {
  PanelServer panel;
  ASSERT_EQ(driver->controlPanel(), ASE_OK);
  ASSERT_TRUE(panel.waitForRecords(1));
  ASSERT_TRUE(waitForTrace(kPipeCreatedLine));
  // The baseline is taken with one pipe thread running and its pipe created. Equal counts later
  // therefore mean that each restart replaced a thread and its handles and added none.
  int handles = countOpenHandles();
  int threads = countThreads();
  ASSERT_GT(threads, 1) << "Toolhelp sees the threads";

  constexpr int kRestarts = 25;
  for (int i = 1; i <= kRestarts; ++i) {
    ASSERT_EQ(driver->controlPanel(), ASE_OK);
    ASSERT_TRUE(panel.waitForRecords(i + 1));
    // Waiting for the new pipe brings each pass back to the state of the baseline. The first
    // controlPanel made one pipe already, hence i + 1.
    ASSERT_TRUE(waitForTrace(kPipeCreatedLine, i + 1));
  }
  EXPECT_EQ(countOpenHandles(), handles);
  EXPECT_EQ(countThreads(), threads);
  // 26 threads were started in all: 25 were stopped by a restart and the last one is still
  // running.
  EXPECT_EQ(trace.count("pipeReadThead exit.\n"), kRestarts);
}

TEST_F(PipeThreadTest, DestructionWhileAPanelIsConnectedEndsTheThreadFirst) {
  PanelServer panelApplication;
  serveTheHostThroughTheDriver();
  DWORD id = pipeThreadId();
  ASSERT_TRUE(waitForPendingConnect());
  PanelClient panel;
  ASSERT_TRUE(panel.connect());
  ASSERT_TRUE(waitUntil([] { return HostMessages::received().size() == 1; }, 3000));

  ULONGLONG began = GetTickCount64();
  releaseDriver();
  EXPECT_LT(GetTickCount64() - began, kNoStallMs);
  std::vector<std::string> lines = trace.linesOfThread(id);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "pipeReadThead exit.\n")
      << "the thread ended before the destructor returned";
  EXPECT_EQ(HostMessages::received().size(), 1u);
  EXPECT_FALSE(PeekNamedPipe(panel.handle(), nullptr, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED))
      << "the driver has disconnected its end";
  ASSERT_TRUE(panelApplication.waitForRecords(1));
  EXPECT_EQ(panelApplication.records()[0], statusRecordBytes(128, 1024, 44100, 0, 0));
  EXPECT_EQ(PipeServer::instance().served(), nullptr);
}

// A host whose asioMessage blocks (say, on a window thread that is itself inside controlPanel).
TEST_F(PipeThreadTest, AThreadStoppedInsideTheResetRequestEndsBeforeItsSuccessorServes) {
  PanelServer panelApplication;
  serveTheHostThroughTheDriver();
  // Manual reset, so one SetEvent releases the reaction for good, even if it were called again.
  // The 5000 ms limit in the reaction lets the thread go on if the test fails before setting the
  // event.
  UniqueEvent hostReturns(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  HostMessages::setReaction([&] { WaitForSingleObject(hostReturns.get(), 5000); });
  DWORD previousId = pipeThreadId();
  ASSERT_TRUE(waitForPendingConnect());
  PanelClient panel;
  ASSERT_TRUE(panel.connect());
  ASSERT_TRUE(waitUntil([] { return HostMessages::received().size() == 1; }, 3000));

  ULONGLONG began = GetTickCount64();
  ASSERT_EQ(driver->controlPanel(), ASE_OK);
  EXPECT_LT(GetTickCount64() - began, kNoStallMs) << "a thread inside the host is not waited for";
  DWORD id = pipeThreadId();
  UniqueThread successor = openThread(id);
  ASSERT_TRUE(successor);
  // Gives the successor time to start wrongly. The trace was not cleared, so the single start line
  // counted below is the first thread's.
  Sleep(100);
  EXPECT_EQ(trace.count("pipeReadThread start.\n"), 1)
      << "the successor waits for the stopped thread";
  EXPECT_EQ(trace.linesOfThread(previousId).back(), "Client connected.\n");

  // Lets the old thread out of the host. Only after its exit may the successor create the second
  // pipe.
  SetEvent(hostReturns.get());
  ASSERT_TRUE(waitForTrace(kPipeCreatedLine, 2));
  std::vector<std::string> lines = trace.lines();
  // The search for the start line begins at controlPanel's line; from the top it would find the
  // first thread's start, which precedes the exit.
  EXPECT_LT(indexOfLine(lines, "pipeReadThead exit.\n"),
            indexOfLine(lines, "pipeReadThread start.\n", indexOfLine(lines, "controlPanel.\n")));
  EXPECT_EQ(trace.linesOfThread(previousId).back(), "pipeReadThead exit.\n");
  EXPECT_EQ(HostMessages::received().size(), 1u) << "the stop was taken for no connection";
  // The stopped thread's way out left its successor alone.
  EXPECT_EQ(pipeThreadId(), id);
  // A timeout here means that the successor is still running: the old thread's exit neither
  // stopped it nor, by the check above, cleared its record.
  EXPECT_EQ(WaitForSingleObject(successor.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// A host that holds the reset request far longer (a modal dialog on the pipe thread): the
// successor's wait for its predecessor has a bound, after which it serves beside it, so that
// the next panel is heard while the first request is still in the host.
TEST_F(PipeThreadTest, ASuccessorServesOnceItsBoundIsOverWhileThePredecessorStaysInTheHost) {
  PanelServer panelApplication;
  serveTheHostThroughTheDriver();
  UniqueEvent hostReturns(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> calls{0};
  HostMessages::setReaction([&] {
    if (++calls == 1) WaitForSingleObject(hostReturns.get(), 10000);
  });
  DWORD previousId = pipeThreadId();
  UniqueThread previous = openThread(previousId);
  ASSERT_TRUE(previous);
  ASSERT_TRUE(waitForPendingConnect());
  PanelClient first;
  ASSERT_TRUE(first.connect());
  ASSERT_TRUE(waitUntil([] { return HostMessages::received().size() == 1; }, 3000));

  ASSERT_EQ(driver->controlPanel(), ASE_OK);
  const ULONGLONG restartedAt = GetTickCount64();
  ASSERT_TRUE(waitForTrace(kPipeCreatedLine, 2, 2500))
      << "the successor still waits for its predecessor after 2500 ms";
  EXPECT_GE(GetTickCount64() - restartedAt, 900u) << "the successor did not wait its bound";
  EXPECT_EQ(WaitForSingleObject(previous.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the predecessor is still inside the host";

  Sleep(50);
  PanelClient second;
  ASSERT_TRUE(second.connect());
  EXPECT_TRUE(waitUntil([] { return HostMessages::received().size() == 2; }, 3000))
      << "the successor did not serve the next panel";
  EXPECT_EQ(HostMessages::received().back().threadId, pipeThreadId());

  SetEvent(hostReturns.get());
  ASSERT_EQ(WaitForSingleObject(previous.get(), 3000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(trace.linesOfThread(previousId).back(), "pipeReadThead exit.\n");
  EXPECT_EQ(HostMessages::received().size(), 2u) << "the stop was taken for a connection";
}

// The thread holds what it touches on its way out: Release does not wait for the host.
TEST_F(PipeThreadTest, ReleaseLeavesAThreadInsideTheResetRequestToEndOnItsOwn) {
  serveTheHostThroughTheDriver();
  UniqueEvent hostReturns(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  HostMessages::setReaction([&] { WaitForSingleObject(hostReturns.get(), 5000); });
  DWORD id = pipeThreadId();
  UniqueThread thread = openThread(id);
  ASSERT_TRUE(thread);
  ASSERT_TRUE(waitForPendingConnect());
  PanelClient panel;
  ASSERT_TRUE(panel.connect());
  ASSERT_TRUE(waitUntil([] { return HostMessages::received().size() == 1; }, 3000));

  ULONGLONG began = GetTickCount64();
  releaseDriver();
  EXPECT_LT(GetTickCount64() - began, kNoStallMs) << "Release waited for the host";
  EXPECT_EQ(trace.linesOfThread(id).back(), "Client connected.\n");
  // The driver object is already gone while its thread is still inside the host, so what the
  // thread uses from here on cannot depend on that object.
  EXPECT_EQ(activeObjectCount, 0);

  SetEvent(hostReturns.get());
  // Also keeps hostReturns, which the reaction captured by reference, alive until the thread is
  // done with it.
  ASSERT_EQ(WaitForSingleObject(thread.get(), 3000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(trace.linesOfThread(id).back(), "pipeReadThead exit.\n");
  EXPECT_EQ(HostMessages::received().size(), 1u) << "the stop was taken for no connection";
}

TEST_F(PipeThreadTest, AHostMayRestartTheDriverFromInsideTheResetRequest) {
  PanelServer panelApplication;
  serveTheHostThroughTheDriver();
  std::atomic<ASIOError> result{ASE_NotPresent};
  std::atomic<ULONGLONG> took{0};
  IASIO* asio = driver;
  HostMessages::setReaction([&] {
    // ASE_NotPresent marks that no restart has been tried. Once the first call has stored its
    // result, a further request would return here instead of restarting again.
    if (result != ASE_NotPresent) return;
    ULONGLONG began = GetTickCount64();
    // This runs on the pipe thread itself, so the restart has to stop the very thread it is called
    // on and cannot wait for its end.
    result = asio->controlPanel();
    took = GetTickCount64() - began;
  });
  DWORD previousId = pipeThreadId();
  ASSERT_TRUE(waitForPendingConnect());
  PanelClient panel;
  ASSERT_TRUE(panel.connect());

  // The second pipe appears only after the first thread has ended, so result and took have both
  // been written by then.
  ASSERT_TRUE(waitForTrace(kPipeCreatedLine, 2));
  EXPECT_EQ(result, ASE_OK);
  EXPECT_LT(took, kNoStallMs) << "the pipe thread does not wait for itself";
  std::vector<std::string> lines = trace.lines();
  EXPECT_LT(indexOfLine(lines, "pipeReadThead exit.\n"),
            indexOfLine(lines, "pipeReadThread start.\n", indexOfLine(lines, "controlPanel.\n")));
  EXPECT_EQ(trace.linesOfThread(previousId).back(), "pipeReadThead exit.\n");
  EXPECT_EQ(HostMessages::received().size(), 1u);
  EXPECT_NE(pipeThreadId(), previousId);
  UniqueThread successor = openThread(pipeThreadId());
  ASSERT_TRUE(successor);
  EXPECT_EQ(WaitForSingleObject(successor.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(PipeThreadTest, AHostMayReleaseTheDriverFromInsideTheResetRequest) {
  serveTheHostThroughTheDriver();
  IASIO* asio = driver;
  // The fixture must not release the object a second time. The reaction therefore captures the
  // pointer by value and owns the last reference.
  driver = nullptr;  // the reaction releases the last reference
  HostMessages::setReaction([asio] { asio->Release(); });
  ASSERT_TRUE(waitForPendingConnect());
  PanelClient panel;
  ASSERT_TRUE(panel.connect());

  // The exit line comes after the host's handler has returned, so the destructor has already run
  // when the counts are read.
  ASSERT_TRUE(waitForTrace("pipeReadThead exit.\n"));
  EXPECT_EQ(trace.count("asio destructor called.\n"), 1);
  EXPECT_EQ(activeObjectCount, 0);
  EXPECT_EQ(HostMessages::received().size(), 1u);
}

// Two host threads may call start at the same time, and each start restarts the pipe thread.
// However the restarts meet, the driver keeps hold of every pipe thread it started: none outside
// the host runs on once the object is gone.
TEST_F(PipeThreadTest, StartsOnTwoHostThreadsAtOnceLeaveNoPipeThreadRunningAfterTheRelease) {
  // The fixture's driver goes first, so the baseline includes no pipe thread of its own.
  releaseDriver();
  const int threads = countThreads();
  for (int round = 0; round < 20; ++round) {
    IASIO* fresh = createDriverObject();
    ASSERT_NE(fresh, nullptr);
    std::atomic<int> ready{0};
    // Each thread counts itself in and spins until both have arrived, so the two start calls begin
    // as close together as possible. How they interleave varies, hence the 20 rounds.
    auto start = [&] {
      ++ready;
      while (ready < 2) {}
      fresh->start();  // no callbacks: only the pipe thread's restart
    };
    {
      StdoutCapture out;
      std::thread first(start);
      std::thread second(start);
      first.join();
      second.join();
      // Released after both joins, when no start call is using the object any more. The thread
      // count below may then include neither a starter nor a pipe thread.
      fresh->Release();
    }
    ASSERT_EQ(countThreads(), threads)
        << "round " << round << ": a pipe thread outlived the driver object";
  }
}

}  // namespace
