// The built QuorvexASIO.dll itself: its exports by name and by ordinal, and a driver object
// created through its own DllGetClassObject.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "driver/guids.h"
#include "common/asio.h"

namespace {

// Each test loads the DLL from the folder an environment variable names and reaches its functions
// only through GetProcAddress. The fixture holds the module from SetUp to TearDown, and pointers
// into it are good only in between. One test compares export lookups; the other goes from class
// factory to driver object and back to no references.
typedef HRESULT(__stdcall* GetClassObjectFunction)(REFCLSID, REFIID, void**);
typedef HRESULT(__stdcall* CanUnloadNowFunction)();

// GetProcAddress hands out a generic function pointer; the export's own type is the caller's.
template <typename Function>
Function exportOf(HMODULE module, const char* name) {
  // The step through void* avoids compiler warnings about casting between unrelated function
  // types. A missing export stays null, so callers check before they call.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

class DllExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* directory = getenv("QUORVEX_DLL_DIR");
    ASSERT_NE(directory, nullptr) << "QUORVEX_DLL_DIR names the folder of the built DLL";
    std::string path = std::string(directory) + "/QuorvexASIO.dll";
    module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr) << path << " error " << GetLastError();
  }
  void TearDown() override {
    // TearDown runs even after a fatal failure in SetUp, when module may still be null.
    if (module) FreeLibrary(module);
  }
  HMODULE module = nullptr;
};

TEST_F(DllExportsTest, FiveEntryPointsByNameAndOrdinal) {
  // The order is the ordinal order: names[0] is expected at ordinal 1, names[4] at ordinal 5.
  const char* names[] = {"DllRegisterServer", "DllUnregisterServer", "DllCanUnloadNow",
                         "DllGetClassObject", "DllMain"};
  for (int ordinal = 1; ordinal <= 5; ++ordinal) {
    FARPROC byName = GetProcAddress(module, names[ordinal - 1]);
    FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    // Without this check, an export missing both ways would pass the comparison below as null
    // equal to null.
    EXPECT_NE(byName, nullptr) << names[ordinal - 1];
    EXPECT_EQ(byName, byOrdinal) << names[ordinal - 1] << " is not ordinal " << ordinal;
  }
  EXPECT_EQ(GetProcAddress(module, "_DllGetClassObject@12"), nullptr);  // undecorated only
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(6)), nullptr);
}

// Nothing else: no name of the statically linked runtime (the ARM64 toolchain's libunwind marks
// its API for export), read from the export directory itself.
TEST_F(DllExportsTest, ExportsNothingButTheFive) {
  auto* base = reinterpret_cast<const unsigned char*>(module);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(entry.VirtualAddress, 0u);
  auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  EXPECT_EQ(exports->NumberOfFunctions, 5u);
  auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  std::string listed;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    listed += reinterpret_cast<const char*>(base + names[i]);
    listed += ' ';
  }
  EXPECT_EQ(listed,
            "DllCanUnloadNow DllGetClassObject DllMain DllRegisterServer DllUnregisterServer ");
}

TEST_F(DllExportsTest, CreatesTheDriverThroughItsOwnClassFactory) {
  auto getClassObject = exportOf<GetClassObjectFunction>(module, "DllGetClassObject");
  auto canUnloadNow = exportOf<CanUnloadNowFunction>(module, "DllCanUnloadNow");
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(canUnloadNow, nullptr);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(
      getClassObject(CLSID_AsioQuorvex, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
      S_OK);
  IASIO* driver = nullptr;
  // The class id doubles as the interface id here, as ASIO hosts do, since IASIO has no id of its
  // own.
  ASSERT_EQ(factory->CreateInstance(nullptr, CLSID_AsioQuorvex, reinterpret_cast<void**>(&driver)),
            S_OK);
  EXPECT_EQ(canUnloadNow(), S_FALSE);

  char name[32] = {};
  driver->getDriverName(name);
  EXPECT_STREQ(name, "Quorvex ASIO");
  EXPECT_EQ(driver->getDriverVersion(), 1);
  // The shipped build talks to the real configuration manager: no such device under Wine.
  EXPECT_EQ(driver->init(nullptr), ASIOFalse);

  // Release returns the references left, so 0 also shows that the failed init kept none.
  EXPECT_EQ(driver->Release(), 0u);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), S_OK);
}

}  // namespace
