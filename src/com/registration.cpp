// The registration entry points a registration tool (regsvr32, an installer) calls.
#include <windows.h>

#include <cstdio>

#include "com/driver_registration.h"
#include "com/registration_names.h"
#include "driver/guids.h"

namespace {

constexpr char kModuleFileName[] = "QuorvexASIO.dll";
constexpr char kThreadingModel[] = "Apartment";

// Shows why registration failed and gives the tool the failure result once the box is closed.
HRESULT reportFailure(const char* format, int code, const char* caption) {
  char text[128] = {};
  snprintf(text, sizeof(text), format, code);
  MessageBoxA(nullptr, text, caption, MB_OK);
  return static_cast<HRESULT>(-1);
}

}  // namespace

STDAPI DllRegisterServer() {
  int code = registerDriver(CLSID_AsioQuorvex, kModuleFileName, kDriverName, kDescription,
                            kThreadingModel);
  if (code == kRegistrationDone) return S_OK;
  return reportFailure("Register Server failed ! (%d)", code, "Quorvex Audio Driver");
}

STDAPI DllUnregisterServer() {
  int code = unregisterDriver(CLSID_AsioQuorvex, kModuleFileName, kDriverName);
  if (code == kRegistrationDone) return S_OK;
  return reportFailure("Unregister Server failed ! (%d)", code, "ASIO  I/O Driver");
}
