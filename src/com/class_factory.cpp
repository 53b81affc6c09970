/*
 * Creates COM objects from a table of classes. DllGetClassObject finds the row for a class id and
 * wraps it in a factory, whose CreateInstance runs the row's create function and queries the new
 * object for the requested interface. DllCanUnloadNow refuses to unload while serverLockCount is
 * positive.
 */
#include "com/class_factory.h"

#include <new>

#include "driver/guids.h"
#include "driver/com_object.h"
#include "driver/asio_quorvex.h"

LONG serverLockCount = 0;

namespace {

INonDelegatingUnknown* asInner(IUnknown* unknown) {
  return reinterpret_cast<INonDelegatingUnknown*>(unknown);
}

}  // namespace

const ClassEntry classTable[] = {
    {L"ASIOQUORVEX", &CLSID_AsioQuorvex, AsioQuorvex::create},
};
const int classTableCount = sizeof(classTable) / sizeof(classTable[0]);

HRESULT STDMETHODCALLTYPE CClassFactory::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

// The count starts at 0, so whoever news a factory must call this before handing it out.
ULONG STDMETHODCALLTYPE CClassFactory::AddRef() { return static_cast<ULONG>(++refCount); }

ULONG STDMETHODCALLTYPE CClassFactory::Release() {
  if (--refCount == 0) {
    delete this;
    return 0;
  }
  return static_cast<ULONG>(refCount);
}

HRESULT STDMETHODCALLTYPE CClassFactory::CreateInstance(IUnknown* outer,
                                                        REFIID iid,
                                                        void** object) {
  if (!object) return E_POINTER;
  // An aggregate's outer object must ask for the inner unknown.
  if (outer && !IsEqualIID(iid, IID_IUnknown)) {
    *object = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT status = S_OK;
  IUnknown* created = classEntry->create(outer, &status);
  if (!created) {
    *object = nullptr;
    return E_OUTOFMEMORY;
  }
  INonDelegatingUnknown* inner = asInner(created);
  if (FAILED(status)) {
    // No reference has been taken here yet, so the half-built object is deleted directly.
    delete static_cast<CUnknown*>(inner);
    *object = nullptr;
    return status;
  }

  // This temporary reference keeps the object alive during the query. After a successful query the
  // caller's own reference remains; after a failed one, InnerRelease gives up the last one taken
  // here.
  inner->InnerAddRef();
  HRESULT result = inner->InnerQueryInterface(iid, object);
  inner->InnerRelease();
  return result;
}

HRESULT STDMETHODCALLTYPE CClassFactory::LockServer(BOOL lock) {
  serverLockCount += lock ? 1 : -1;
  return S_OK;
}
