// The audio thread: where it runs, at what priority, and that the process has one at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "streaming/audio_thread.h"
#include "streaming/stream_control.h"
#include "support/process_census.h"
#include "support/streaming_fixture.h"
#include "support/trace_capture.h"

namespace {

// The first four of the processors the process may use, wherever they lie: a container's
// cpuset or taskset may leave it processors 12 and 13 only.
TEST(AudioThreadAffinityTest, TheFirstFourOfTheProcessesProcessors) {
  struct Case {
    DWORD_PTR process;
    DWORD_PTR mask;
  };
  const Case cases[] = {{0x0, 0x0},     {0x1, 0x1},     {0x3, 0x3},       {0x7, 0x7},
                        {0xF, 0xF},     {0xFF, 0xF},    {0x7FFF, 0xF},    {0x3000, 0x3000},
                        {0x5555, 0x55}, {0xF0F0, 0xF0}, {0x8001, 0x8001}, {~DWORD_PTR{0}, 0xF}};
  for (const Case& c : cases) {
    EXPECT_EQ(audioThreadAffinityMask(c.process), c.mask) << std::hex << "process " << c.process;
  }
}

// The audio thread's stop request against timerOn: what the thread does after a pass, for each
// order in which timerOff, timerOn and the thread's own decision meet.
TEST(AudioThreadStopTest, TheThreadLeavesOnlyWhenNoTimerOnCameSinceItLooked) {
  enum Step { lookStep, askStep, serveOnStep };
  struct Case {
    const char* name;
    std::vector<Step> steps;  // before the thread's decision
    bool leaving;             // the thread found the stream stopped, or handled a hardware stop
    bool leaves;
    bool servedOnAfter;  // a timerOn after the decision finds the thread serving
  };
  const Case cases[] = {
      {"served pass", {lookStep}, false, false, true},
      {"asked by timerOff", {lookStep, askStep}, false, true, false},
      {"own decision", {lookStep}, true, true, false},
      {"own decision, timerOn since", {lookStep, serveOnStep}, true, false, true},
      {"asked, then timerOn", {lookStep, askStep, serveOnStep}, false, false, true},
      {"asked, then timerOn, own decision", {lookStep, askStep, serveOnStep}, true, false, true},
      {"timerOn before the look", {serveOnStep, lookStep}, true, true, false},
  };
  for (const Case& c : cases) {
    AudioThreadStop request;
    request.reset();
    AudioThreadStop::Look looked = 0;
    for (Step step : c.steps) {
      switch (step) {
        case lookStep:
          looked = request.look();
          break;
        case askStep:
          request.ask();
          break;
        case serveOnStep:
          EXPECT_TRUE(request.serveOn()) << c.name;
          break;
      }
    }
    EXPECT_EQ(request.leaveAfterPass(looked, c.leaving), c.leaves) << c.name;
    EXPECT_EQ(request.serveOn(), c.servedOnAfter) << c.name;
    // A successor starts afresh.
    request.reset();
    EXPECT_FALSE(request.leaveAfterPass(request.look(), false)) << c.name;
  }
}

using AudioThreadTest = StreamingTest;

TEST_F(AudioThreadTest, RunsAtRealTimePriorityInTheProAudioTask) {
  const AudioThreadAffinity affinityAsked = audioThreadAffinity();
  std::atomic<int> priority{0};
  std::atomic<DWORD> priorityClass{0};
  std::atomic<DWORD_PTR> affinity{0};
  host->onSwitch = [&](long number, long) {
    if (number != 0) return;
    priority = GetThreadPriority(GetCurrentThread());
    priorityClass = GetPriorityClass(GetCurrentProcess());
    // Setting a mask the process allows answers the mask the thread had.
    affinity = SetThreadAffinityMask(GetCurrentThread(), affinityAsked.process);
  };
  TraceCapture trace;
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(1));
  host->onSwitch = nullptr;

  EXPECT_EQ(priority, THREAD_PRIORITY_HIGHEST);
  EXPECT_EQ(priorityClass, static_cast<DWORD>(REALTIME_PRIORITY_CLASS));
  // Within the process's affinity, whatever processors it names.
  EXPECT_EQ(affinity, affinityAsked.asked)
      << "asked " << affinityAsked.asked << ", process " << affinityAsked.process;
  EXPECT_NE(StreamControl::instance().audioThread().mmcssHandle(), nullptr);
  EXPECT_EQ(trace.linesOfThread(host->switchAt(0).threadId), audioThreadStartLines())
      << "process affinity " << affinityAsked.process;
}

// However the audio thread ends, the host process gets back the priority class it had before
// the thread raised it to real time.
enum class ThreadEnd { stop, hardwareStop, release };

std::string threadEndName(ThreadEnd end) {
  switch (end) {
    case ThreadEnd::stop:
      return "Stop";
    case ThreadEnd::hardwareStop:
      return "HardwareStop";
    case ThreadEnd::release:
      return "Release";
  }
  return "";
}

class PriorityClassTest : public StreamingTest, public ::testing::WithParamInterface<ThreadEnd> {
 protected:
  void TearDown() override {
    StreamingTest::TearDown();
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
  }
};

TEST_P(PriorityClassTest, TheProcessGetsItsClassBackWhenTheThreadEnds) {
  ASSERT_TRUE(SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS));
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(4));
  ASSERT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(REALTIME_PRIORITY_CLASS));
  UniqueThread thread(openThread(host->switchAt(0).threadId));
  ASSERT_TRUE(thread);

  switch (GetParam()) {
    case ThreadEnd::stop:
      EXPECT_EQ(driver->stop(), ASE_OK);
      break;
    case ThreadEnd::hardwareStop:
      EXPECT_TRUE(clock.signalEvent(2));
      break;
    case ThreadEnd::release:
      releaseDriver();
      break;
  }
  ASSERT_EQ(WaitForSingleObject(thread.get(), 5000), WAIT_OBJECT_0);
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(BELOW_NORMAL_PRIORITY_CLASS));
}

INSTANTIATE_TEST_SUITE_P(
    EachWay,
    PriorityClassTest,
    ::testing::Values(ThreadEnd::stop, ThreadEnd::hardwareStop, ThreadEnd::release),
    [](const ::testing::TestParamInfo<ThreadEnd>& info) { return threadEndName(info.param); });

// A host that answers the reset request by restarting at once, on its own thread, while the old
// thread is still inside the request. After the host's own stop, which waits for the thread, a
// new thread serves; without one, disposeBuffers returns once the request has (the host may free
// what its callbacks use), and the old thread serves on or a new one takes over. Either way one
// thread serves the new stream.
class RestartDuringResetTest : public StreamingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RestartDuringResetTest, OneThreadServesTheNewStream) {
  const bool callsStop = GetParam();
  clock.setStopAfterHalves(4);
  std::atomic<bool> answered{false};
  host->onResetRequest = [&] {
    Sleep(150);
    answered = true;
  };
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForMessage(kAsioResetRequest));
  const DWORD old = host->switchAt(0).threadId;
  UniqueThread oldThread(openThread(old));

  clock.setStopAfterHalves(0);
  if (callsStop) {
    ASSERT_EQ(driver->stop(), ASE_OK);
    EXPECT_TRUE(answered);
    EXPECT_EQ(WaitForSingleObject(oldThread.get(), 0), WAIT_OBJECT_0) << "ended before the new one";
  }
  ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
  EXPECT_TRUE(answered) << "disposeBuffers returned while the host was still in the request";
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);

  const long before = host->switchCount();
  ASSERT_TRUE(host->waitForSwitches(before + 20));
  const DWORD serving = recordedAudioThreadId();
  if (callsStop) {
    EXPECT_NE(serving, old);
  }
  for (long i = before; i < before + 20; ++i) EXPECT_EQ(host->switchAt(i).threadId, serving) << i;
  if (serving != old) {
    EXPECT_EQ(WaitForSingleObject(oldThread.get(), 0), WAIT_OBJECT_0) << "two threads serve";
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutStop,
                         RestartDuringResetTest,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "AfterStop" : "WithoutStop";
                         });

}  // namespace
