// The class table and the class factory that creates the driver object.
#pragma once

#include <windows.h>
#include <unknwn.h>

// LockServer(TRUE) calls minus LockServer(FALSE) calls; may go negative, which counts as unlocked.
extern LONG serverLockCount;

struct ClassEntry {
  const wchar_t* name;
  const CLSID* classId;
  // Returns the new object's inner unknown, or null when no memory could be obtained.
  IUnknown* (*create)(IUnknown* outer, HRESULT* status);
};

extern const ClassEntry classTable[];
extern const int classTableCount;

class CClassFactory final : public IClassFactory {
 public:
  explicit CClassFactory(const ClassEntry* entry) : classEntry(entry) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  const ClassEntry* const classEntry;
  LONG refCount = 0;
};
