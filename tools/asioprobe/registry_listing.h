// The ASIO drivers registered on this machine, as every host finds them: the subkeys of
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO, each with the class id in its "CLSID" value, and the DLL
// that COM loads for that class id (HKEY_CLASSES_ROOT\CLSID\{id}\InprocServer32). A 32-bit
// process sees the 32-bit registry view, so on 64-bit Windows these are the 32-bit drivers.
#pragma once

#include <string>
#include <vector>

struct RegisteredDriver {
  std::string name;         // the subkey of SOFTWARE\ASIO
  std::string description;  // its "Description" value; may be empty
  std::string classId;      // its "CLSID" value as text; empty when missing
  std::string dllPath;      // InprocServer32's default value, environment strings expanded
  bool dllExists = false;   // that file exists (found on the search path for a bare name)
};

struct DriverListing {
  bool asioKeyPresent = false;  // SOFTWARE\ASIO exists at all
  std::vector<RegisteredDriver> drivers;
};

DriverListing listRegisteredDrivers();
