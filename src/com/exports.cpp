// The COM entry points the host's runtime calls.
#include <windows.h>
#include <objbase.h>

#include <new>

#include "com/class_factory.h"
#include "driver/com_object.h"
#include "driver/asio_quorvex.h"

STDAPI DllGetClassObject(REFCLSID classId, REFIID iid, LPVOID* object) {
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  for (int i = 0; i < classTableCount; ++i) {
    if (!IsEqualCLSID(classId, *classTable[i].classId)) continue;
    CClassFactory* factory = new (std::nothrow) CClassFactory(&classTable[i]);
    if (!factory) {
      *object = nullptr;
      return E_OUTOFMEMORY;
    }
    *object = static_cast<IClassFactory*>(factory);
    factory->AddRef();
    return S_OK;
  }
  *object = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
  // A held factory keeps the DLL too: its host may call CreateInstance after this answer.
  if (ComServerCounts::instance().keepDllLoaded()) return S_FALSE;
  if (activeObjectCount != 0) return S_FALSE;
  // The host may unload the DLL now; what the process holds of an ended audio thread goes first.
  AsioQuorvex::releaseEndedThreads();
  return S_OK;
}
