// Registration of the driver with COM and in the ASIO driver list.
#include <windows.h>

STDAPI DllRegisterServer() { return E_NOTIMPL; }
STDAPI DllUnregisterServer() { return E_NOTIMPL; }
