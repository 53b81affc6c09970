/*
 * Keeps a process-wide count of live objects and a reference count in each one. A new object
 * starts at zero references. InnerAddRef raises the count, and the InnerRelease that brings it
 * back to zero deletes the object, which lowers activeObjectCount as its last step.
 */
#include "driver/com_object.h"

volatile LONG activeObjectCount = 0;

CBaseObject::CBaseObject(const char*) { InterlockedIncrement(&activeObjectCount); }

CBaseObject::~CBaseObject() { InterlockedDecrement(&activeObjectCount); }

CUnknown::CUnknown(const char* objectName, IUnknown* outer, HRESULT*)
    : CBaseObject(objectName), outerUnknown(outer ? outer : innerUnknown()) {}

CUnknown::~CUnknown() = default;

HRESULT STDMETHODCALLTYPE CUnknown::InnerQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  // The reference added here lands in InnerAddRef, even for an aggregated object, because
  // innerUnknown() has the inner methods in IUnknown's vtable slots.
  if (IsEqualIID(iid, IID_IUnknown)) return handOutInterface(innerUnknown(), object);
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::InnerAddRef() {
  InterlockedIncrement(&refCount);
  LONG count = refCount;
  return count == 0 ? 1 : static_cast<ULONG>(count);
}

ULONG STDMETHODCALLTYPE CUnknown::InnerRelease() {
  if (InterlockedDecrement(&refCount) == 0) {
    // Held at 1 while the destructor runs, so an AddRef/Release pair made during destruction
    // cannot start a second one.
    refCount = 1;
    delete this;
    return 0;
  }
  LONG count = refCount;
  return count == 0 ? 1 : static_cast<ULONG>(count);
}

HRESULT handOutInterface(IUnknown* interfacePointer, void** object) {
  if (!object) return E_POINTER;
  *object = interfacePointer;
  interfacePointer->AddRef();
  return S_OK;
}
