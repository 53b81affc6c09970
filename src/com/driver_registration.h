// Writing and removing the driver's entries: the COM class under HKEY_CLASSES_ROOT\CLSID and
// the ASIO driver entry under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO, by which hosts find it.
#pragma once

#include <windows.h>

// Results of registerDriver and unregisterDriver.
enum RegistrationResult : int {
  kRegistrationDone = 0,
  kModuleNotLoaded = -101,          // no loaded module has the given file name
  kModulePathMissing = -102,        // the module's path came back empty
  kClassIdTextFailed = -103,        // StringFromCLSID failed
  kClassIdConversionFailed = -104,  // the class id text could not be made ANSI
  // Every step was made, but a key or value could not be created, written or deleted, so
  // hosts may not find the driver (or still find it).
  kRegistrationIncomplete = -105,
  kUnregistrationIncomplete = -106,
};

// The module is found among the loaded ones by its file name. A failure before the first
// registry change ends the routine at once; a failed registry change does not stop it.
int registerDriver(REFCLSID classId,
                   const char* moduleFileName,
                   const char* driverName,
                   const char* description,
                   const char* threadingModel);
int unregisterDriver(REFCLSID classId, const char* moduleFileName, const char* driverName);
