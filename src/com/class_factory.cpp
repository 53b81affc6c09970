#include "com/class_factory.h"

#include <new>

#include "driver/guids.h"
#include "driver/com_object.h"
#include "driver/asio_quorvex.h"

namespace {

INonDelegatingUnknown* asInner(IUnknown* unknown) {
  return reinterpret_cast<INonDelegatingUnknown*>(unknown);
}

}  // namespace

const ClassEntry classTable[] = {
    {L"ASIOQUORVEX", &CLSID_AsioQuorvex, AsioQuorvex::create},
};
const int classTableCount = sizeof(classTable) / sizeof(classTable[0]);

ComServerCounts& ComServerCounts::instance() {
  static constinit ComServerCounts counts;
  return counts;
}

CClassFactory::CClassFactory(const ClassEntry* entry) : classEntry(entry) {
  ComServerCounts::instance().factoryCreated();
}

CClassFactory::~CClassFactory() { ComServerCounts::instance().factoryDestroyed(); }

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

ULONG STDMETHODCALLTYPE CClassFactory::AddRef() {
  return static_cast<ULONG>(refCount.fetch_add(1) + 1);
}

ULONG STDMETHODCALLTYPE CClassFactory::Release() {
  const LONG count = refCount.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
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
  ComServerCounts::instance().lockServer(lock != FALSE);
  return S_OK;
}
