// A second driver object beside a streaming one, as a host's device-list refresh or a device
// switch makes it: the probe leaves the stream alone, whatever the timing. Its init never stops a
// stream that it did not start, even in the window of a restart inside a reset request, its
// createBuffers never writes into the buffers that the stream plays from and records into, and
// its refused start leaves the panel's reset requests with the streaming object.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/bounded_call.h"
#include "support/host_fixture.h"
#include "support/panel_peers.h"
#include "support/trace_capture.h"

namespace {

// Far above the driver's own waits (at most 1000 ms), far below a hang.
constexpr DWORD kProbeBoundMs = 2500;
constexpr DWORD kWindowMs = 300;
constexpr ASIOError kNotCalled = -1;
// A host's handler answers a reset request with its restart after this much of its own work, by
// when its UI thread, woken by the same request, is inside the probe's init.
constexpr DWORD kHostAnswerMs = 30;

using SecondObjectTest = HostTest;

// The object A streams; the hardware stops and A's host restarts it inside the reset request on
// the audio thread. Meanwhile the host's UI thread refreshes its device list with a probe object
// B (create, init, Release).
TEST_F(SecondObjectTest, AProbeDuringARestartInsideTheResetRequestLeavesTheNewStreamRunning) {
  clock.setStopAfterHalves(8);
  UniqueEvent resetArrived = manualEvent();
  std::atomic<ASIOError> restarted{kNotCalled};
  std::atomic<bool> handled{false};
  host->onResetRequest = [&] {
    if (handled.exchange(true)) return;
    clock.setStopAfterHalves(0);  // the restarted stream runs on
    SetEvent(resetArrived.get());
    Sleep(kHostAnswerMs);
    const ASIOError created = host->createBuffers(2, 2, kFrames);
    restarted = created != ASE_OK ? created : driver->start();
  };
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_EQ(WaitForSingleObject(resetArrived.get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "no reset request after the hardware stop";

  BoundedCall probe([] {
    if (IASIO* b = createDriverObject()) {
      b->init(nullptr);
      b->Release();
    }
  });
  probe.awaitOrEndProcess(kProbeBoundMs, "the probe's create, init and Release");
  ASSERT_TRUE(waitUntil([&] { return restarted != kNotCalled; }, 3000));
  ASSERT_EQ(restarted, ASE_OK);

  const long resetsBefore = host->messageCount(kAsioResetRequest);
  const long switches = switchesOver(kWindowMs);
  EXPECT_GE(switches, runningStreamMinimum(kWindowMs))
      << "A's restarted stream made " << switches << " switches in " << kWindowMs
      << " ms after the probe (nominal " << static_cast<long>(kWindowMs / kPeriodMs)
      << "); reset requests meanwhile: " << host->messageCount(kAsioResetRequest) - resetsBefore
      << "; the probe took " << probe.elapsedMs() << " ms";
  EXPECT_EQ(driver->stop(), ASE_OK);
}

// The sample pattern A's host writes into output channel `channel` at switch `number`: never 0.
int32_t patternOf(long number, int channel) {
  return static_cast<int32_t>(0x01000000 | ((number & 0xFFFF) << 4) | (channel + 1));
}

bool overlaps(const void* a, size_t aBytes, const void* b, size_t bBytes) {
  const uintptr_t a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + bBytes && b0 < a0 + aBytes;
}

// A streams two outputs looped back to its two inputs, writing a pattern into every output half
// and checking that every input half comes back without a zero sample. A probe object B creates
// buffers on the same channels at another size, three times, while A streams.
TEST_F(SecondObjectTest, AProbesCreateBuffersLeavesTheStreamWhole) {
  constexpr long kProbeFrames = 512;
  constexpr long kWarmUpSwitches = 20;  // past the loopback's own delay
  PanelServer panel;
  clock.setLoopback(true);
  std::atomic<bool> checking{false};
  std::atomic<long> damagedInputHalves{0};
  host->onSwitch = [&](long number, long index) {
    for (int out = 2; out < 4; ++out) {
      int32_t* samples = static_cast<int32_t*>(host->bufferInfos[out].buffers[index]);
      for (long i = 0; i < kFrames; ++i) samples[i] = patternOf(number, out - 2);
    }
    if (!checking) return;
    for (int in = 0; in < 2; ++in) {
      const int32_t* samples = static_cast<const int32_t*>(host->bufferInfos[in].buffers[index]);
      for (long i = 0; i < kFrames; ++i) {
        if (samples[i] == 0) {
          ++damagedInputHalves;
          break;
        }
      }
    }
  };
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(kWarmUpSwitches));
  checking = true;

  long aliasedBuffers = 0;
  std::vector<ASIOError> probeResults;
  for (int probe = 0; probe < 3; ++probe) {
    IASIO* b = createDriverObject();
    ASSERT_NE(b, nullptr);
    StreamingHost probeHost(b);
    ASSERT_EQ(b->init(nullptr), ASIOTrue);
    const ASIOError created = probeHost.createBuffers(2, 2, kProbeFrames);
    probeResults.push_back(created);
    if (created == ASE_OK) {
      for (int i = 0; i < probeHost.bufferCount; ++i) {
        for (int j = 0; j < host->bufferCount; ++j) {
          for (int h = 0; h < 2; ++h) {
            for (int k = 0; k < 2; ++k) {
              if (overlaps(probeHost.bufferInfos[i].buffers[h], kProbeFrames * 4,
                           host->bufferInfos[j].buffers[k], kFrames * 4)) {
                ++aliasedBuffers;
              }
            }
          }
        }
      }
      b->disposeBuffers();
    }
    b->Release();
    const long seen = host->switchCount();
    ASSERT_TRUE(host->waitForSwitches(seen + 10));
  }
  checking = false;
  const long checkedSwitches = host->switchCount() - kWarmUpSwitches;

  EXPECT_EQ(damagedInputHalves, 0)
      << "input halves of A's stream with zeros in them, of about " << 2 * checkedSwitches
      << " checked; B's createBuffers gave " << probeResults[0] << ", " << probeResults[1] << ", "
      << probeResults[2];
  EXPECT_EQ(aliasedBuffers, 0) << "halves handed to B that overlap A's";

  // A restarts its own stream; the record its start sends carries A's buffer size.
  ASSERT_EQ(driver->stop(), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  ASSERT_TRUE(panel.waitForRecords(2));
  const PipeBytes record = panel.records().back();
  ASSERT_GE(record.size(), 4u);
  int32_t reportedSize = 0;
  memcpy(&reportedSize, record.data(), sizeof reportedSize);
  EXPECT_EQ(reportedSize, kFrames)
      << "the panel record's buffer size after B's createBuffers (" << kProbeFrames << " frames)";
  EXPECT_EQ(driver->stop(), ASE_OK);
}

// A streams, its pipe thread waiting for the panel. A probe object B creates buffers and starts,
// which is refused; then two panels connect, one after the other (the second finds a pipe only if
// some other thread serves one). The reset requests reach the streaming object's host alone.
TEST_F(SecondObjectTest, ARefusedStartLeavesThePanelWithTheStreamingObject) {
  TraceCapture trace;
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(4));
  ASSERT_TRUE(waitUntil([&] { return trace.count(kPipeWaitingLine) >= 1; }, 3000));

  IASIO* b = createDriverObject();
  ASSERT_NE(b, nullptr);
  {
    StreamingHost probeHost(b);
    ASSERT_EQ(b->init(nullptr), ASIOTrue);
    const ASIOError created = probeHost.createBuffers(2, 2, kFrames);
    const ASIOError started = b->start();
    EXPECT_NE(started, ASE_OK) << "B's start beside A's stream";
    // A pipe that B's start made is served within this.
    waitUntil([&] { return trace.count(kPipeWaitingLine) >= 2; }, 500);
    Sleep(50);

    PanelClient first, second;
    ASSERT_TRUE(first.connect());
    Sleep(200);
    const bool secondConnected = second.connect(300);
    Sleep(200);
    EXPECT_EQ(probeHost.messageCount(kAsioResetRequest), 0)
        << "reset requests to B's host (B's createBuffers gave " << created << ", its start "
        << started << "; a second panel " << (secondConnected ? "found" : "found no")
        << " pipe); A's host had " << host->messageCount(kAsioResetRequest);
    EXPECT_GE(host->messageCount(kAsioResetRequest), 1) << "reset requests to A's host";
    first.close();
    second.close();
    BoundedCall release([b] {
      b->disposeBuffers();
      b->Release();
    });
    release.awaitOrEndProcess(kProbeBoundMs, "B's disposeBuffers and Release");
  }
  EXPECT_EQ(driver->stop(), ASE_OK);
}

}  // namespace
