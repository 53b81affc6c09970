/*
 * Reads the ASIO driver registrations and resolves them to DLL files. listRegisteredDrivers walks
 * the subkeys of SOFTWARE\ASIO and hands them to describeDriver, which follows the class id to the
 * COM registration and checks the DLL on disk. One view flag, worked out at the start, goes into
 * both lookups, so a driver and its COM entry come from the same view. What is missing leaves
 * fields empty instead of ending the listing.
 */
#include "registry_listing.h"

#include <windows.h>

#include <cstring>

namespace {

// Owns one key handle and closes it at scope end; a copy would close it twice, so copying is
// deleted. Call open once per object, as it overwrites key_ without closing it.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (key_) RegCloseKey(key_);
  }

  bool open(HKEY parent, const std::string& path, REGSAM view) {
    return RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ | view, &key_) == ERROR_SUCCESS;
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// A string value (REG_SZ, or REG_EXPAND_SZ expanded); empty when absent or of another type.
std::string readString(HKEY key, const char* valueName) {
  DWORD type = 0;
  DWORD size = 0;
  // Without a buffer this query yields just the type and the size in bytes.
  if (RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return {};
  }
  std::string value(size + 1, '\0');  // room for a terminator the stored value may lack
  DWORD capacity = size;
  if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                       &capacity) != ERROR_SUCCESS) {
    return {};
  }
  // The stored size usually counts the terminator: "abc" gives size 4, and the cut leaves 3
  // characters.
  value.resize(strnlen(value.c_str(), capacity));
  if (type == REG_EXPAND_SZ) {
    // The count includes the terminator, hence needed - 1 below. If the expansion fails, the
    // unexpanded text is returned.
    DWORD needed = ExpandEnvironmentStringsA(value.c_str(), nullptr, 0);
    std::string expanded(needed, '\0');
    if (needed && ExpandEnvironmentStringsA(value.c_str(), expanded.data(), needed) == needed) {
      expanded.resize(needed - 1);
      return expanded;
    }
  }
  return value;
}

// Whether the DLL is there. A bare file name is looked for as LoadLibrary would.
bool locateDll(std::string* path) {
  if (path->empty()) return false;
  bool bareName = path->find_first_of("\\/:") == std::string::npos;
  if (bareName) {
    char found[MAX_PATH];
    DWORD length = SearchPathA(nullptr, path->c_str(), nullptr, MAX_PATH, found, nullptr);
    // A length of MAX_PATH or more is the size that would be needed, so found holds no path.
    if (length == 0 || length >= MAX_PATH) return false;
    *path = found;
  }
  DWORD attributes = GetFileAttributesA(path->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

constexpr bool kIs64Bit = sizeof(void*) == 8;

// The flag that opens a key in a view; 0 keeps the process's own.
REGSAM viewFlag(RegistryView view) {
  if (view == RegistryView::Own) return 0;
  return kIs64Bit ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

RegisteredDriver describeDriver(HKEY asioKey, const std::string& name, REGSAM view) {
  RegisteredDriver driver;
  driver.name = name;
  RegistryKey entry;
  if (!entry.open(asioKey, name, view)) return driver;
  driver.classId = readString(entry.get(), "CLSID");
  driver.description = readString(entry.get(), "Description");
  if (driver.classId.empty()) return driver;
  RegistryKey server;
  if (server.open(HKEY_CLASSES_ROOT, "CLSID\\" + driver.classId + "\\InprocServer32", view)) {
    driver.dllPath = readString(server.get(), nullptr);
    driver.dllExists = locateDll(&driver.dllPath);
  }
  return driver;
}

}  // namespace

const char* viewName(RegistryView view) {
  // A 32-bit process asking for Other compares false with false and gets "64-bit".
  return (view == RegistryView::Own) == kIs64Bit ? "64-bit" : "32-bit";
}

bool otherViewExists() {
  if (kIs64Bit) return true;
  BOOL underWow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &underWow64) && underWow64;
}

DriverListing listRegisteredDrivers(RegistryView view) {
  DriverListing listing;
  const REGSAM flag = viewFlag(view);
  RegistryKey asio;
  if (!asio.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO", flag)) return listing;
  listing.asioKeyPresent = true;
  for (DWORD index = 0;; ++index) {
    char name[256];
    // Reset on each pass, because the call replaces it with the length of the name it found.
    DWORD length = sizeof(name);
    LONG result =
        RegEnumKeyExA(asio.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_MORE_DATA) continue;  // longer than any key name can be: skip it
    if (result != ERROR_SUCCESS) break;       // ERROR_NO_MORE_ITEMS, or the key went away
    listing.drivers.push_back(describeDriver(asio.get(), std::string(name, length), flag));
  }
  return listing;
}
