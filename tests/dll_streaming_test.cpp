// A host streaming through the built DLL (the build with the simulated kernel driver behind the
// kernel seam), as a host loads it: every buffer half arrives, in order, until stop.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "driver/guids.h"
#include "support/streaming_host.h"

namespace {

// Runs one whole host session: class factory, init, buffers, start, stop, dispose, release,
// unload. StreamingHost records the switches while the stream runs, and the test thread checks the
// records only after stop.
constexpr long kFrames = 1024;  // 21 ms halves

std::string simulatedDllPath() {
  const char* directory = getenv("QUORVEX_SIM_DLL_DIR");
  // Without the variable the DLL is looked for in the current folder.
  return std::string(directory ? directory : ".") + "\\QuorvexASIO.dll";
}

TEST(DllStreamingTest, EveryHalfArrivesInOrderUntilStop) {
  HMODULE dll = LoadLibraryA(simulatedDllPath().c_str());
  ASSERT_NE(dll, nullptr) << simulatedDllPath() << ": error " << GetLastError();
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
  auto getClassObject = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  auto canUnloadNow = reinterpret_cast<CanUnloadNow>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
  ASSERT_TRUE(getClassObject && canUnloadNow);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(
      getClassObject(CLSID_AsioQuorvex, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
      S_OK);
  IASIO* driver = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, CLSID_AsioQuorvex, reinterpret_cast<void**>(&driver)),
            S_OK);
  factory->Release();

  {
    // The inner scope lets the host outlive the driver that calls it, yet ends it before the DLL
    // is unloaded.
    StreamingHost host(driver);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    ASSERT_EQ(host.createBuffers(2, 2, kFrames), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    constexpr long kSwitches = 30;
    ASSERT_TRUE(host.waitForSwitches(kSwitches));
    ASSERT_EQ(driver->stop(), ASE_OK);
    // Halves can still arrive between the wait and stop, so this may exceed kSwitches; the loop
    // below covers them all.
    const long delivered = host.switchCount();
    // Three halves long: 3 * 1024 * 1000 / 48000 = 64 ms, time enough for a stray switch to show.
    Sleep(3 * kFrames * 1000 / 48000);
    EXPECT_EQ(host.switchCount(), delivered) << "nothing after stop";
    for (long n = 0; n < delivered; ++n) {
      const StreamingHost::Switch& seen = host.switchAt(n);
      EXPECT_EQ(seen.index, n % 2) << n;
      // The position counts the frames up to the end of the half: 1024 at switch 0, 30720 at
      // switch 29.
      EXPECT_EQ(seen.position.lo, static_cast<unsigned long>((n + 1) * kFrames)) << n;
      EXPECT_EQ(seen.threadId, host.switchAt(0).threadId) << n;
    }
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    driver->Release();
  }
  // Holds only once the factory and the driver are both released, and is asked before FreeLibrary
  // because the function lives in the DLL.
  EXPECT_EQ(canUnloadNow(), S_OK);
  EXPECT_TRUE(FreeLibrary(dll));
}

}  // namespace
