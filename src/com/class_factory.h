// The class table, the class factory that creates the driver object, and the counts of what
// keeps the DLL loaded on COM's behalf.
//
// Life: DllGetClassObject makes a new factory for every call; it frees itself at its last
// Release. ComServerCounts lives from the DLL's load to its unload.
// Threads: hosts take, lock and release factories on any thread, and COM's unloading asks
// DllCanUnloadNow on its own: every count that answer reads (each factory's reference count, the
// live factories, the server locks, and the live objects of com_object.h) changes only by an
// interlocked operation and is read whole. No lock, no wait.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>

// The server locks and the live class factories: a host that keeps a factory calls
// CreateInstance on it after COM asked whether the DLL may go, so each keeps the DLL as a live
// driver object does.
class ComServerCounts {
 public:
  // The process's one, constant-initialised: ready before any constructor runs, and never waited
  // for as the DLL unloads.
  static ComServerCounts& instance();

  void factoryCreated() { liveFactoryCount.fetch_add(1); }
  void factoryDestroyed() { liveFactoryCount.fetch_sub(1); }
  // LockServer: a nonzero flag adds a lock, a zero one takes one away.
  void lockServer(bool lock) { serverLockCount.fetch_add(lock ? 1 : -1); }
  // True while a lock is held or a factory lives. A count below zero (more unlocks than locks)
  // holds nothing.
  bool keepDllLoaded() const { return serverLockCount.load() > 0 || liveFactoryCount.load() > 0; }

 private:
  constexpr ComServerCounts() = default;

  std::atomic<LONG> serverLockCount{0};   // LockServer(TRUE) minus LockServer(FALSE) calls
  std::atomic<LONG> liveFactoryCount{0};  // factories made and not yet freed
};

struct ClassEntry {
  const wchar_t* name;
  const CLSID* classId;
  // Returns the new object's inner unknown, or null when no memory could be obtained.
  IUnknown* (*create)(IUnknown* outer, HRESULT* status);
};

extern const ClassEntry classTable[];
extern const int classTableCount;

// Counted among the live factories from its construction to its destruction.
class CClassFactory final : public IClassFactory {
 public:
  explicit CClassFactory(const ClassEntry* entry);
  ~CClassFactory();
  CClassFactory(const CClassFactory&) = delete;
  CClassFactory& operator=(const CClassFactory&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  const ClassEntry* const classEntry;  // the class it creates
  std::atomic<LONG> refCount{0};       // its holders; the last Release frees it
};
