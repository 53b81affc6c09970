// The ASIO drivers registered on this machine, as every host finds them: the subkeys of
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO, each with the class id in its "CLSID" value, and the DLL
// that COM loads for that class id (HKEY_CLASSES_ROOT\CLSID\{id}\InprocServer32). Each process
// sees the registry view of its own architecture: on 64-bit Windows a 32-bit probe lists the
// 32-bit drivers and a 64-bit probe the 64-bit ones. The other view can be read as well, but its
// drivers are DLLs of the other architecture, which this probe cannot load.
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

enum class RegistryView {
  Own,    // the one COM loads this process's in-process servers from
  Other,  // the other architecture's, on 64-bit Windows
};

// "32-bit" or "64-bit": the drivers that a view holds.
const char* viewName(RegistryView view);

// Whether there is another view: on 64-bit Windows, always; on 32-bit Windows, none.
bool otherViewExists();

DriverListing listRegisteredDrivers(RegistryView view = RegistryView::Own);
