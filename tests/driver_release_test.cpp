// The last release of a streaming driver object: the object's memory goes only once the audio
// thread can no longer touch it, whether the host releases it on its own thread or inside a
// callback on the audio thread.
//
// This executable's operator delete keeps the driver object's memory instead of freeing it and
// fills it with a marker, so a write by the audio thread after the release shows as a changed
// byte.
#include <gtest/gtest.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "driver/asio_quorvex.h"
#include "driver/com_object.h"
#include "streaming/audio_thread.h"
#include "support/process_census.h"
#include "support/streaming_fixture.h"
#include "support/trace_capture.h"

namespace {

// All bits set: any bit the thread clears or any zero it stores shows.
constexpr unsigned char kReleasedMarker = 0xFF;
std::atomic<void*> quarantinedObject{nullptr};

bool untouchedSinceRelease(const void* object) {
  const unsigned char* bytes = static_cast<const unsigned char*>(object);
  for (size_t i = 0; i < sizeof(AsioQuorvex); ++i) {
    if (bytes[i] != kReleasedMarker) return false;
  }
  return true;
}

}  // namespace

void operator delete(void* block) noexcept {
  if (block && block == quarantinedObject.load()) {
    memset(block, kReleasedMarker, sizeof(AsioQuorvex));
    return;
  }
  free(block);
}

void operator delete(void* block, size_t) noexcept { operator delete(block); }

namespace {

class DriverReleaseTest : public StreamingTest {
 protected:
  void SetUp() override {
    StreamingTest::SetUp();
    quarantinedObject = static_cast<void*>(driver);  // IASIO is the object's first base
  }
  void TearDown() override {
    StreamingTest::TearDown();
    if (void* object = quarantinedObject.exchange(nullptr)) {
      if (released) free(object);
    }
  }

  // The host's last reference goes; the fixture holds the object no more.
  void releaseFromHost() {
    released = true;
    IASIO* last = driver;
    driver = nullptr;
    last->Release();
  }

  std::atomic<bool> released{false};
};

TEST_F(DriverReleaseTest, InsideTheResetRequestOnTheAudioThread) {
  clock.setStopAfterHalves(4);
  void* memory = static_cast<void*>(driver);
  std::atomic<double> releaseMs{-1};
  host->onResetRequest = [&] {
    const DWORD begin = GetTickCount();
    releaseFromHost();
    releaseMs = GetTickCount() - begin;
  };
  TraceCapture trace;
  ASSERT_EQ(createBuffersAndStart(), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(1));
  const DWORD audioThread = host->switchAt(0).threadId;
  UniqueThread thread(openThread(audioThread));

  ASSERT_EQ(WaitForSingleObject(thread.get(), 5000), WAIT_OBJECT_0) << "no deadlock";
  EXPECT_GE(releaseMs, 0.0);
  EXPECT_LT(releaseMs, 1000.0) << "the destructor does not wait for its own thread";
  EXPECT_EQ(activeObjectCount, 0);
  EXPECT_TRUE(untouchedSinceRelease(memory));
  std::vector<std::string> lines = trace.linesOfThread(audioThread);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "asio destructor called.\n"), 1);
  EXPECT_EQ(host->messageCount(kAsioResetRequest), 1);
  // No host thread saw the thread end; the host asks whether the DLL may go, as
  // CoFreeUnusedLibraries does, and the process then holds nothing of the thread but its own.
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  EXPECT_EQ(handleCountOf(thread.get()), 1) << "the driver's handles to the ended thread stay";
}

class ReleaseInsideABufferSwitchTest : public DriverReleaseTest,
                                       public ::testing::WithParamInterface<bool> {};

TEST_P(ReleaseInsideABufferSwitchTest, LeavesTheObjectAloneOnceTheCallReturns) {
  void* memory = static_cast<void*>(driver);
  host->onSwitch = [&](long number, long) {
    // A change flagged for the next call, which that call's end would clear in the object.
    if (number == 2) driver->setClockSource(0);
    if (number == 3) releaseFromHost();
  };
  ASSERT_EQ(createBuffersAndStart(GetParam()), ASE_OK);
  ASSERT_TRUE(host->waitForSwitches(1));
  EXPECT_EQ(host->switchAt(0).withTimeInfo, GetParam());
  UniqueThread thread(openThread(host->switchAt(0).threadId));

  ASSERT_EQ(WaitForSingleObject(thread.get(), 5000), WAIT_OBJECT_0);
  EXPECT_EQ(host->switchCount(), 4);
  EXPECT_EQ(activeObjectCount, 0);
  EXPECT_TRUE(untouchedSinceRelease(memory));
}

INSTANTIATE_TEST_SUITE_P(PlainAndTimeInfo,
                         ReleaseInsideABufferSwitchTest,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "TimeInfo" : "Plain";
                         });

// A callback that outlasts stop's bounded wait (a plug-in that stalls): the release returns within
// that bound, while the thread is still inside the host, and the thread comes back into nothing
// of the object: it calls the host no more and ends.
TEST_F(DriverReleaseTest, OnAHostThreadReturnsWithinItsBoundBesideAStalledCallback) {
  void* memory = static_cast<void*>(driver);
  std::atomic<bool> inside{false}, returned{false};
  host->onSwitch = [&](long number, long) {
    if (number == 1) driver->setClockSource(0);  // for the call below to clear at its end
    if (number != 2) return;
    inside = true;
    Sleep(1500);
    returned = true;
  };
  ASSERT_EQ(createBuffersAndStart(true), ASE_OK);
  ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
  UniqueThread thread(openThread(host->switchAt(0).threadId));

  const DWORD begin = GetTickCount();
  releaseFromHost();
  const DWORD releaseMs = GetTickCount() - begin;
  EXPECT_LT(releaseMs, 1400u) << "the release waited for the stalled callback";
  EXPECT_FALSE(returned) << "released after " << releaseMs << " ms";
  ASSERT_EQ(WaitForSingleObject(thread.get(), 3000), WAIT_OBJECT_0) << "the thread serves on";
  EXPECT_TRUE(returned);
  EXPECT_EQ(host->switchCount(), 3) << "a callback after the release";
  EXPECT_TRUE(untouchedSinceRelease(memory));
  // The process's last handle to the ended thread goes when the host may unload the DLL.
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  EXPECT_EQ(handleCountOf(thread.get()), 1) << "the driver's handles to the thread are closed";
}

}  // namespace
