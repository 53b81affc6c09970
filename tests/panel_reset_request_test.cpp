// What a host does inside the reset request that a panel's connection sends it on the pipe
// thread, and what the driver owes it afterwards: the host may restart the stream and release the
// driver there, disposeBuffers waits for a reset request still in the host before the callbacks
// are the host's to free, and a host that unloads the DLL right after its last release pulls no
// code from under the pipe thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "driver/guids.h"
#include "driver/com_object.h"
#include "support/panel_fixture.h"
#include "support/process_census.h"
#include "support/streaming_fixture.h"
#include "support/trace_capture.h"

namespace {

// Far beyond what the calls take, far below a hang.
constexpr DWORD kNoHangMs = 1000;

class PanelResetRequestTest : public StreamingTest {
 protected:
  // Streams through the driver with a pipe thread waiting for a panel, and returns once a
  // panel's connection would reach the host during the thread's wait.
  void streamWithPipeThread() {
    ASSERT_EQ(createBuffersAndStart(), ASE_OK);
    ASSERT_TRUE(host->waitForSwitches(4));
    ASSERT_TRUE(waitUntil([&] { return trace.count(kPipeCreatedLine) >= 1; }));
    Sleep(50);  // the thread traces the pipe's creation just before its connect request
  }

  static HANDLE openCurrentThread() {
    return OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, GetCurrentThreadId());
  }

  TraceCapture trace;
};

// The host stops, restarts, stops, disposes and releases the driver, all inside the reset request
// on the pipe thread: the restart replaces the very thread it runs on.
TEST_F(PanelResetRequestTest, AHostMayRestartAndReleaseTheDriverInsideIt) {
  const int threadsBefore = countThreads();
  struct Results {
    ASIOError stop1 = 1, start = 1, stop2 = 1, dispose = 1;
    std::atomic<long> releaseMs{-1};
  } results;
  UniqueEvent done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  UniqueThread pipeThread;
  IASIO* asio = driver;
  host->onResetRequest = [&] {
    if (pipeThread) return;
    pipeThread.reset(openCurrentThread());
    results.stop1 = asio->stop();
    results.start = asio->start();
    results.stop2 = asio->stop();
    results.dispose = asio->disposeBuffers();
    driver = nullptr;  // the fixture's reference goes here
    const ULONGLONG began = GetTickCount64();
    asio->Release();
    results.releaseMs = static_cast<long>(GetTickCount64() - began);
    SetEvent(done.get());
  };
  streamWithPipeThread();
  PanelClient panel;
  ASSERT_TRUE(panel.connect());

  ASSERT_EQ(WaitForSingleObject(done.get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the release inside the reset request never returned";
  EXPECT_EQ(results.stop1, ASE_OK);
  EXPECT_EQ(results.start, ASE_OK);
  EXPECT_EQ(results.stop2, ASE_OK);
  EXPECT_EQ(results.dispose, ASE_OK);
  EXPECT_LT(results.releaseMs, static_cast<long>(kNoHangMs));
  EXPECT_EQ(activeObjectCount, 0);
  ASSERT_EQ(WaitForSingleObject(pipeThread.get(), kNoHangMs), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the pipe thread did not end once the host returned";
  EXPECT_TRUE(waitUntil([&] { return countThreads() == threadsBefore; }, kNoHangMs))
      << countThreads() << " threads run, " << threadsBefore << " before the stream";
  EXPECT_EQ(host->messageCount(kAsioResetRequest), 1);
}

// A host thread disposes the buffers while the pipe thread is inside the host's asioMessage: the
// host may free its callbacks once disposeBuffers returns, so it returns only after that call.
TEST_F(PanelResetRequestTest, DisposeBuffersWaitsForAResetRequestStillInTheHost) {
  std::atomic<bool> inside{false}, returned{false};
  host->onResetRequest = [&] {
    inside = true;
    Sleep(300);
    returned = true;
  };
  streamWithPipeThread();
  ASSERT_EQ(driver->stop(), ASE_OK);
  PanelClient panel;
  ASSERT_TRUE(panel.connect());
  ASSERT_TRUE(waitUntil([&] { return inside.load(); }));

  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  EXPECT_TRUE(returned) << "disposeBuffers returned while the host was still being called";
}

// A host frees its callbacks once disposeBuffers has returned: a panel that connects afterwards
// reaches none of them.
TEST_F(PanelResetRequestTest, APanelConnectingAfterDisposeBuffersReachesNoCallback) {
  streamWithPipeThread();
  ASSERT_EQ(driver->stop(), ASE_OK);
  ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
  PanelClient panel;
  ASSERT_TRUE(panel.connect());
  ASSERT_TRUE(waitUntil([&] { return trace.count("Client connected.\n") >= 1; }));
  Sleep(100);
  EXPECT_EQ(host->messageCount(kAsioResetRequest), 0);
}

// The exception: disposeBuffers inside that very reset request cannot wait for it.
TEST_F(PanelResetRequestTest, DisposeBuffersInsideTheResetRequestReturnsAtOnce) {
  std::atomic<long> disposeMs{-1};
  std::atomic<ASIOError> disposed{1};
  IASIO* asio = driver;
  host->onResetRequest = [&] {
    asio->stop();
    const ULONGLONG began = GetTickCount64();
    disposed = asio->disposeBuffers();
    disposeMs = static_cast<long>(GetTickCount64() - began);
  };
  streamWithPipeThread();
  PanelClient panel;
  ASSERT_TRUE(panel.connect());
  ASSERT_TRUE(waitUntil([&] { return disposeMs >= 0; }));
  EXPECT_EQ(disposed, ASE_OK);
  EXPECT_LT(disposeMs, 100) << "disposeBuffers waited for the call it runs in";
}

// --- The DLL as a host loads it ---

std::string simulatedDllPath() {
  const char* directory = getenv("QUORVEX_SIM_DLL_DIR");
  return std::string(directory ? directory : ".") + "\\QuorvexASIO.dll";
}

using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();

template <typename Function>
Function exportOf(HMODULE dll, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// The host releases its last driver object inside the reset request on the pipe thread and, as
// CoFreeUnusedLibraries does, unloads the DLL from its main thread as soon as DllCanUnloadNow
// agrees, while the pipe thread still has the driver's code to run on its way out.
TEST(PanelResetRequestDllTest, ADllUnloadedAfterTheLastReleaseOnThePipeThreadLetsItEnd) {
  TraceCapture trace;
  HMODULE dll = LoadLibraryA(simulatedDllPath().c_str());
  ASSERT_NE(dll, nullptr) << simulatedDllPath() << ": error " << GetLastError();
  auto getClassObject = exportOf<GetClassObject>(dll, "DllGetClassObject");
  auto canUnloadNow = exportOf<CanUnloadNow>(dll, "DllCanUnloadNow");
  ASSERT_TRUE(getClassObject && canUnloadNow);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(
      getClassObject(CLSID_AsioQuorvex, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
      S_OK);
  IASIO* asio = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, CLSID_AsioQuorvex, reinterpret_cast<void**>(&asio)),
            S_OK);
  factory->Release();

  StreamingHost host(asio);
  UniqueEvent released(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  UniqueThread pipeThread;
  host.onResetRequest = [&] {
    if (pipeThread) return;
    pipeThread.reset(
        OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, GetCurrentThreadId()));
    asio->Release();
    SetEvent(released.get());
    // The main thread unloads the DLL meanwhile; this code is the host's own and stays.
    Sleep(300);
  };
  ASSERT_EQ(asio->init(nullptr), ASIOTrue);
  ASSERT_EQ(host.createBuffers(2, 2, 256), ASE_OK);
  ASSERT_EQ(asio->start(), ASE_OK);
  ASSERT_TRUE(host.waitForSwitches(4));
  ASSERT_TRUE(waitUntil(
      [&] { return trace.count("Pipe Created, Waiting for client connection...\n"); }, 3000));
  Sleep(50);
  PanelClient panel;
  ASSERT_TRUE(panel.connect());

  ASSERT_EQ(WaitForSingleObject(released.get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_EQ(canUnloadNow(), S_OK);
  ASSERT_TRUE(FreeLibrary(dll));
  ASSERT_EQ(WaitForSingleObject(pipeThread.get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the pipe thread did not end";
  DWORD exitCode = 1;
  EXPECT_TRUE(GetExitCodeThread(pipeThread.get(), &exitCode));
  EXPECT_EQ(exitCode, 0u) << "the pipe thread ended abnormally";
  EXPECT_EQ(trace.count("pipeReadThead exit.\n"), 1) << "the thread's last steps ran";
  // The thread's own reference went with it: the DLL is unloaded now.
  EXPECT_EQ(GetModuleHandleA("QuorvexASIO.dll"), nullptr);
}

}  // namespace
