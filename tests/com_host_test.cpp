// End to end, as on Windows: Wine's regsvr32 registers the built DLL, and this executable,
// acting as an ASIO host, finds the driver in HKLM\SOFTWARE\ASIO and creates it through the
// COM runtime; regsvr32 /u then removes the entries.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/guids.h"
#include "common/asio.h"
#include "support/expected_identity.h"
#include "support/registry_tree.h"

namespace {

const std::string kClassKey = std::string("CLSID\\") + kExpectedClassIdText;
const std::string kAsioKey = "SOFTWARE\\ASIO";
const std::string kDriverKey = kAsioKey + "\\" + kExpectedDriverName;

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string builtDllPath() {
  const char* directory = getenv("QUORVEX_DLL_DIR");
  std::string path = std::string(directory ? directory : ".") + "\\QuorvexASIO.dll";
  char full[MAX_PATH] = {};
  GetFullPathNameA(path.c_str(), sizeof(full), full, nullptr);
  return full;
}

// Runs the system's regsvr32 with the given switches on the built DLL; its exit code, or -1
// when it could not be run or did not end within a minute.
long runRegsvr32(const std::string& switches) {
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, sizeof(system));
  std::string commandLine =
      std::string("\"") + system + "\\regsvr32.exe\" " + switches + " \"" + builtDllPath() + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << commandLine << ": error " << GetLastError();
    return -1;
  }
  CloseHandle(process.hThread);
  DWORD waited = WaitForSingleObject(process.hProcess, 60000);
  DWORD exitCode = static_cast<DWORD>(-1);
  if (waited == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &exitCode);
  } else {
    ADD_FAILURE() << commandLine << ": wait result " << waited << ", error " << GetLastError();
    TerminateProcess(process.hProcess, exitCode);
  }
  CloseHandle(process.hProcess);
  return static_cast<long>(exitCode);
}

// The names a host lists under HKLM\SOFTWARE\ASIO.
std::vector<std::string> installedAsioDrivers() {
  std::vector<std::string> names;
  HKEY list = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAsioKey.c_str(), 0, KEY_READ, &list) != ERROR_SUCCESS) {
    return names;
  }
  char name[256];
  for (DWORD index = 0; RegEnumKeyA(list, index, name, sizeof(name)) == ERROR_SUCCESS; ++index) {
    names.push_back(name);
  }
  RegCloseKey(list);
  return names;
}

// The "CLSID" value of a driver's entry, as a host reads it; empty if there is none.
std::string driverClassIdText(const std::string& driverName) {
  char text[64] = {};
  DWORD size = sizeof(text) - 1;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, (kAsioKey + "\\" + driverName).c_str(), "CLSID",
                   RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) {
    return {};
  }
  return text;
}

class ComHostTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(removeDriverEntries()); }
  void TearDown() override { EXPECT_TRUE(removeDriverEntries()); }

  static bool removeDriverEntries() {
    return removeRegistryTree(HKEY_CLASSES_ROOT, kClassKey) &&
           removeRegistryTree(HKEY_LOCAL_MACHINE, kAsioKey);
  }
};

TEST_F(ComHostTest, Regsvr32RegistersTheDriverAndAHostCreatesItThroughCom) {
  ASSERT_EQ(runRegsvr32("/s"), 0);

  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  std::vector<std::string> drivers = installedAsioDrivers();
  ASSERT_EQ(drivers, std::vector<std::string>{kExpectedDriverName});
  std::string classIdText = driverClassIdText(drivers[0]);
  wchar_t classIdWide[64] = {};
  ASSERT_NE(MultiByteToWideChar(CP_ACP, 0, classIdText.c_str(), -1, classIdWide, 64), 0);
  CLSID classId = {};
  ASSERT_EQ(CLSIDFromString(classIdWide, &classId), NOERROR) << classIdText;
  EXPECT_TRUE(IsEqualCLSID(classId, CLSID_AsioQuorvex)) << classIdText;

  IASIO* driver = nullptr;
  ASSERT_EQ(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, classId,
                             reinterpret_cast<void**>(&driver)),
            S_OK);
  ASSERT_NE(driver, nullptr);
  // COM loaded the DLL that regsvr32 registered.
  HMODULE module = GetModuleHandleA("QuorvexASIO.dll");
  ASSERT_NE(module, nullptr);
  char modulePath[MAX_PATH] = {};
  GetModuleFileNameA(module, modulePath, sizeof(modulePath));
  EXPECT_EQ(lowerCase(modulePath), lowerCase(builtDllPath()));
  auto canUnloadNow = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  ASSERT_NE(canUnloadNow, nullptr);
  EXPECT_EQ(canUnloadNow(), S_FALSE);

  char name[32];
  memset(name, 0xde, sizeof(name));
  driver->getDriverName(name);
  EXPECT_STREQ(name, "Quorvex ASIO");
  // The shipped driver finds no device of its class here.
  EXPECT_EQ(driver->init(nullptr), ASIOFalse);
  EXPECT_EQ(driver->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), S_OK);
  CoUninitialize();

  EXPECT_EQ(runRegsvr32("/u /s"), 0);
  EXPECT_FALSE(registryKeyPresent(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_FALSE(registryKeyPresent(HKEY_LOCAL_MACHINE, kDriverKey));
  EXPECT_TRUE(registryKeyPresent(HKEY_LOCAL_MACHINE, kAsioKey));
  EXPECT_EQ(installedAsioDrivers(), std::vector<std::string>{});
}

// A host that creates several objects keeps the class factory from CoGetClassObject. COM's
// unloading of unused libraries (the delay skipped: CoFreeUnusedLibrariesEx with 0) must leave
// the DLL under it, so that a later CreateInstance runs; once the host has let go of everything,
// the same call unloads it.
TEST_F(ComHostTest, AHeldClassFactoryKeepsTheDllThroughCoFreeUnusedLibraries) {
  ASSERT_EQ(runRegsvr32("/s"), 0);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_AsioQuorvex, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  ASSERT_NE(GetModuleHandleA("QuorvexASIO.dll"), nullptr);

  CoFreeUnusedLibrariesEx(0, 0);
  ASSERT_NE(GetModuleHandleA("QuorvexASIO.dll"), nullptr)
      << "COM unloaded the DLL under the host's factory";
  IASIO* driver = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, CLSID_AsioQuorvex, reinterpret_cast<void**>(&driver)),
            S_OK);
  char name[32] = {};
  driver->getDriverName(name);
  EXPECT_STREQ(name, "Quorvex ASIO");
  EXPECT_EQ(driver->Release(), 0u);

  CoFreeUnusedLibrariesEx(0, 0);
  ASSERT_NE(GetModuleHandleA("QuorvexASIO.dll"), nullptr) << "the factory still lives";
  EXPECT_EQ(factory->Release(), 0u);
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_EQ(GetModuleHandleA("QuorvexASIO.dll"), nullptr)
      << "the DLL stayed after the host let go of everything";
  CoUninitialize();
  EXPECT_EQ(runRegsvr32("/u /s"), 0);
}

// A registration whose driver entry could not be written fails, so regsvr32 (and an installer)
// does not report the driver as installed.
TEST_F(ComHostTest, Regsvr32ReportsARegistrationThatCouldNotWriteTheDriverEntry) {
  // Below a volatile key no lasting key can be created.
  ASSERT_TRUE(plantRegistryKey(HKEY_LOCAL_MACHINE, kAsioKey, REG_OPTION_VOLATILE));

  EXPECT_NE(runRegsvr32("/s"), 0);

  EXPECT_EQ(installedAsioDrivers(), std::vector<std::string>{});
}

}  // namespace
