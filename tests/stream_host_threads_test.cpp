// One driver object driven by two host threads at once, as a host's transport thread and its UI
// thread (or a restart from inside a callback) meet: the device keeps one stream, served by one
// audio thread and owned by the object, whatever the order the calls' steps interleave in.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "device/control_codes.h"
#include "streaming/audio_thread.h"
#include "support/streaming_fixture.h"
#include "support/trace_capture.h"

namespace {

constexpr DWORD kWindowMs = 300;

// The host's switches over a window, against what the hardware's period gives in it, and the
// threads that delivered them.
struct SwitchWindow {
  long counted;
  long nominal;
  std::set<DWORD> threads;
  bool streaming() const { return counted * 2 >= nominal; }
};

SwitchWindow switchesOver(const StreamingHost& host, long frames) {
  const long before = host.switchCount();
  Sleep(kWindowMs);
  const long after = host.switchCount();
  SwitchWindow window{after - before, static_cast<long>(kWindowMs * 48000 / (1000 * frames)), {}};
  for (long i = before; i < after && i < StreamingHost::kCapacity; ++i) {
    window.threads.insert(host.switchAt(i).threadId);
  }
  return window;
}

std::ostream& operator<<(std::ostream& out, const SwitchWindow& window) {
  out << window.counted << " switches in " << kWindowMs << " ms, nominal " << window.nominal
      << ", from " << window.threads.size() << " threads";
  return out;
}

// Holds the audio thread inside one buffer switch until it is let go.
class SwitchGate {
 public:
  explicit SwitchGate(StreamingHost& host) : host_(host) {
    host_.onSwitch = [this](long, long) {
      if (!armed_.exchange(false)) return;
      SetEvent(inside_.get());
      WaitForSingleObject(open_.get(), 10000);
    };
  }
  ~SwitchGate() {
    open();
    host_.onSwitch = nullptr;
  }
  // True once the audio thread is held inside a switch.
  bool holdNextSwitch() {
    armed_ = true;
    return WaitForSingleObject(inside_.get(), 5000) == WAIT_OBJECT_0;
  }
  void open() { SetEvent(open_.get()); }

 private:
  StreamingHost& host_;
  std::atomic<bool> armed_{false};
  UniqueEvent inside_{CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  UniqueEvent open_{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
};

class StreamHostThreadsTest : public StreamingTest {
 protected:
  void TearDown() override {
    kernel.setArrivalHook(nullptr);
    StreamingTest::TearDown();
  }
};

// A stop on one host thread is still waiting for the audio thread (inside a switch) when a start
// on another host thread restarts the stream. The start came later and returned first: its
// stream runs on, owned by the object, so a second object's probe afterwards leaves it alone,
// and the object's own stop then ends it.
TEST_F(StreamHostThreadsTest, AStopOvertakenByAStartLeavesTheStreamRunningAndOwned) {
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(4));
  SwitchGate gate(*host);
  ASSERT_TRUE(gate.holdNextSwitch());

  TraceCapture trace;
  std::atomic<DWORD> stopperId{0};
  ASIOError stopResult = ASE_NotPresent;
  std::thread stopper([&] {
    stopperId = GetCurrentThreadId();
    stopResult = driver->stop();
  });
  ASSERT_TRUE(waitUntil([&] {
    const std::vector<std::string> lines = trace.linesOfThread(stopperId);
    return std::count(lines.begin(), lines.end(), "Timer Off ASIOThreadHandle is not NULL!\n") > 0;
  })) << "the stop never reached the wait for the audio thread";

  EXPECT_EQ(driver->start(), ASE_OK);
  gate.open();
  stopper.join();
  EXPECT_EQ(stopResult, ASE_OK);

  const SwitchWindow afterBoth = switchesOver(*host, kFrames);
  EXPECT_TRUE(afterBoth.streaming()) << "after the overtaken stop: " << afterBoth;
  EXPECT_TRUE(clock.ticking());

  IASIO* probe = createDriverObject();
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->init(nullptr), ASIOTrue);
  probe->Release();
  const SwitchWindow afterProbe = switchesOver(*host, kFrames);
  EXPECT_TRUE(afterProbe.streaming()) << "after a second object's probe: " << afterProbe;
  EXPECT_EQ(host->messageCount(kAsioResetRequest), 0);

  EXPECT_EQ(driver->stop(), ASE_OK);
  EXPECT_FALSE(clock.ticking());
  const SwitchWindow afterStop = switchesOver(*host, kFrames);
  EXPECT_LE(afterStop.counted, 1) << "after the object's own stop: " << afterStop;
}

// Two host threads start the stopped object at once, lined up at the kernel driver so that both
// come to the audio thread together: one audio thread runs at a time, and it alone serves.
TEST_F(StreamHostThreadsTest, TwoStartsAtOnceRunOneAudioThread) {
  ASSERT_EQ(host->createBuffers(2, 2, kFrames), ASE_OK);
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    // Both starts wait at IOCTL_ASIO_SET_EVENTS for each other; a start that finds the other
    // never arrives (the driver lets one start at a time through) goes on after a while.
    std::atomic<int> arrived{0};
    UniqueEvent bothArrived(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    kernel.setArrivalHook([&](DWORD code) {
      if (code != IOCTL_ASIO_SET_EVENTS) return;
      if (++arrived == 2) SetEvent(bothArrived.get());
      WaitForSingleObject(bothArrived.get(), 200);
    });
    TraceCapture trace;
    ASIOError results[2] = {ASE_NotPresent, ASE_NotPresent};
    std::thread first([&] { results[0] = driver->start(); });
    std::thread second([&] { results[1] = driver->start(); });
    first.join();
    second.join();
    kernel.setArrivalHook(nullptr);
    EXPECT_EQ(results[0], ASE_OK);
    EXPECT_EQ(results[1], ASE_OK);

    // The second start may find the first one's thread leaving (it clears isRunning for a
    // moment) and start its successor, but only once that thread has ended. Counted after the
    // window, by when the thread the starts made has surely begun.
    const SwitchWindow window = switchesOver(*host, kFrames);
    int alive = 0;
    int mostAlive = 0;
    for (const std::string& line : trace.lines()) {
      if (line == "Start ASIO Audio Thread!\n") mostAlive = std::max(mostAlive, ++alive);
      if (line.rfind("End ASIO Audio Thread ", 0) == 0) --alive;
    }
    EXPECT_EQ(mostAlive, 1) << "audio threads running at once";
    EXPECT_TRUE(window.streaming()) << window;
    EXPECT_EQ(window.threads.size(), 1u) << window;

    ASSERT_EQ(driver->stop(), ASE_OK);
    if (HasFailure()) break;
  }
}

}  // namespace
