#include "com/driver_registration.h"

#include <objbase.h>

#include <cstring>

#include "com/registry.h"

namespace {

constexpr int kModulePathCapacity = 360;
constexpr int kClassIdTextCapacity = 100;
constexpr char kAsioDriversPath[] = "SOFTWARE\\ASIO";

// What both routines need before they touch the registry.
struct DriverIdentity {
  char modulePath[kModulePathCapacity];  // lower case
  char classIdText[kClassIdTextCapacity];
};

int identifyDriver(REFCLSID classId, const char* moduleFileName, DriverIdentity& identity) {
  HMODULE module = GetModuleHandleA(moduleFileName);
  if (!module) return kModuleNotLoaded;

  identity.modulePath[0] = '\0';
  GetModuleFileNameA(module, identity.modulePath, kModulePathCapacity);
  if (identity.modulePath[0] == '\0') return kModulePathMissing;
  CharLowerA(identity.modulePath);

  LPOLESTR classIdWide = nullptr;
  if (FAILED(StringFromCLSID(classId, &classIdWide))) return kClassIdTextFailed;
  int converted = WideCharToMultiByte(CP_ACP, 0, classIdWide, -1, identity.classIdText,
                                      kClassIdTextCapacity, nullptr, nullptr);
  CoTaskMemFree(classIdWide);
  return converted ? kRegistrationDone : kClassIdConversionFailed;
}

// Whether every create, write and delete so far succeeded. A failure does not stop the later
// steps: they still put as much of the entries in place (or out of the way) as they can.
class RegistryChanges {
 public:
  void note(int routineResult) {
    if (routineResult != 0) failed_ = true;
  }
  bool allMade() const { return !failed_; }

 private:
  bool failed_ = false;
};

}  // namespace

int registerDriver(REFCLSID classId,
                   const char* moduleFileName,
                   const char* driverName,
                   const char* description,
                   const char* threadingModel) {
  DriverIdentity identity;
  if (int identified = identifyDriver(classId, moduleFileName, identity);
      identified != kRegistrationDone) {
    return identified;
  }
  char classKeyPath[kKeyPathCapacity];
  char serverKeyPath[kKeyPathCapacity];
  char driverKeyPath[kKeyPathCapacity];
  if (!joinKeyPath(classKeyPath, "CLSID", identity.classIdText) ||
      !joinKeyPath(serverKeyPath, classKeyPath, "InprocServer32") ||
      !joinKeyPath(driverKeyPath, kAsioDriversPath, driverName)) {
    return kRegistrationIncomplete;  // nothing could be written where hosts look
  }
  RegistryChanges changes;

  // The COM class entry is rewritten only when it is missing or names another module; a path
  // that cannot be read counts as another module.
  bool writeClassEntry = true;
  if (registryKeyExists(HKEY_CLASSES_ROOT, classKeyPath)) {
    // One byte more than is read, so the text ends even if the value carries no null.
    char storedPath[kModulePathCapacity + 1] = {};
    readRegistryString(HKEY_CLASSES_ROOT, serverKeyPath, nullptr, storedPath, kModulePathCapacity);
    CharLowerA(storedPath);
    if (strcmp(storedPath, identity.modulePath) == 0) {
      writeClassEntry = false;
    } else {
      changes.note(deleteRegistryTree(HKEY_CLASSES_ROOT, "CLSID", identity.classIdText));
    }
  }
  if (writeClassEntry) {
    changes.note(createRegistryKey(HKEY_CLASSES_ROOT, "CLSID", identity.classIdText));
    changes.note(setRegistryString(HKEY_CLASSES_ROOT, classKeyPath, nullptr, description));
    changes.note(createRegistryKey(HKEY_CLASSES_ROOT, classKeyPath, "InprocServer32"));
    changes.note(setRegistryString(HKEY_CLASSES_ROOT, serverKeyPath, nullptr, identity.modulePath));
    changes.note(
        setRegistryString(HKEY_CLASSES_ROOT, serverKeyPath, "ThreadingModel", threadingModel));
  }

  // The ASIO driver entry is always written afresh.
  if (registryKeyExists(HKEY_LOCAL_MACHINE, kAsioDriversPath)) {
    if (registryKeyExists(HKEY_LOCAL_MACHINE, driverKeyPath)) {
      changes.note(deleteRegistryTree(HKEY_LOCAL_MACHINE, kAsioDriversPath, driverName));
    }
  } else {
    changes.note(createRegistryKey(HKEY_LOCAL_MACHINE, "SOFTWARE", "ASIO"));
  }
  changes.note(createRegistryKey(HKEY_LOCAL_MACHINE, kAsioDriversPath, driverName));
  changes.note(setRegistryString(HKEY_LOCAL_MACHINE, driverKeyPath, "CLSID", identity.classIdText));
  changes.note(setRegistryString(HKEY_LOCAL_MACHINE, driverKeyPath, "Description", description));

  return changes.allMade() ? kRegistrationDone : kRegistrationIncomplete;
}

int unregisterDriver(REFCLSID classId, const char* moduleFileName, const char* driverName) {
  DriverIdentity identity;
  if (int identified = identifyDriver(classId, moduleFileName, identity);
      identified != kRegistrationDone) {
    return identified;
  }
  char classKeyPath[kKeyPathCapacity];
  char driverKeyPath[kKeyPathCapacity];
  if (!joinKeyPath(classKeyPath, "CLSID", identity.classIdText) ||
      !joinKeyPath(driverKeyPath, kAsioDriversPath, driverName)) {
    return kUnregistrationIncomplete;  // no entry of ours could be found to remove
  }
  RegistryChanges changes;

  // The class entry goes whatever module it names.
  if (registryKeyExists(HKEY_CLASSES_ROOT, classKeyPath)) {
    changes.note(deleteRegistryTree(HKEY_CLASSES_ROOT, "CLSID", identity.classIdText));
  }
  // SOFTWARE\ASIO itself stays, even when no driver is left in it.
  if (registryKeyExists(HKEY_LOCAL_MACHINE, kAsioDriversPath) &&
      registryKeyExists(HKEY_LOCAL_MACHINE, driverKeyPath)) {
    changes.note(deleteRegistryTree(HKEY_LOCAL_MACHINE, kAsioDriversPath, driverName));
  }
  return changes.allMade() ? kRegistrationDone : kUnregistrationIncomplete;
}
