// Reference counting and aggregation for the driver's COM objects.
#pragma once

#include <windows.h>
#include <unknwn.h>

// Live objects derived from CBaseObject; the DLL may unload only when it is 0.
extern volatile LONG activeObjectCount;

class CBaseObject {
 public:
  explicit CBaseObject(const char* objectName);
  ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
};

// The object's own unknown. Its binary form is IUnknown's, so an aggregate's outer object can
// hold it as an IUnknown pointer.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE InnerAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE InnerRelease() = 0;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(const char* objectName, IUnknown* outer, HRESULT* status);
  virtual ~CUnknown();

  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE InnerAddRef() override;
  ULONG STDMETHODCALLTYPE InnerRelease() override;

  IUnknown* innerUnknown() {
    return reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this));
  }

 protected:
  // The controlling unknown: the outer object when aggregated, else our own inner unknown. Not
  // reference-counted.
  IUnknown* const outerUnknown;
  volatile LONG refCount = 0;
};

// Stores the interface in *object and adds a reference through it.
HRESULT handOutInterface(IUnknown* interfacePointer, void** object);
