// The COM entry points, the class factory and the driver object's identity and lifetime.
#include <gtest/gtest.h>
#include <objbase.h>

#include <atomic>
#include <thread>
#include <vector>

#include "com/class_factory.h"
#include "driver/guids.h"
#include "driver/com_object.h"
#include "common/asio.h"
#include "sim/simulated_kernel_driver.h"

namespace {

// A well-formed class id that the DLL does not serve, so a refusal depends on the class comparison
// and not on a malformed argument.
const GUID kUnknownClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
// Preloaded into out pointers before calls that must fail. Reading nullptr afterwards proves that
// the callee cleared the pointer; the address itself is never dereferenced.
void* const kMarker = reinterpret_cast<void*>(0xdeadbeef);

class ComServerTest : public ::testing::Test {
 protected:
  // The simulated kernel driver is one instance shared by the whole process, so whatever an
  // earlier test set in it has to be dropped before the next one runs.
  void SetUp() override { sim::SimulatedKernelDriver::instance().reset(); }

  // Hands the caller the factory's single creation reference, so a test that uses it has to end
  // with a matching Release.
  IClassFactory* newFactory() {
    void* object = nullptr;
    EXPECT_EQ(DllGetClassObject(CLSID_AsioQuorvex, IID_IClassFactory, &object), S_OK);
    return static_cast<IClassFactory*>(object);
  }
};

// An outer object that aggregates the driver: it counts its own references and owns the inner
// unknown the driver hands it.
class OuterObject : public IUnknown {
 public:
  // Keeps the COM identity rule for aggregation: IUnknown is answered with the outer object
  // itself, and other interfaces are passed to the inner unknown. `inner` must therefore be set
  // before a foreign interface is asked for.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown)) {
      *object = this;
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refCount; }
  // Reaching zero deletes nothing, because the tests keep this object on the stack and only read
  // the count.
  ULONG STDMETHODCALLTYPE Release() override { return --refCount; }

  IUnknown* inner = nullptr;
  // Starts at 1 for the test's own reference, so a count of 2 means that one interface handed out
  // by the driver is outstanding.
  ULONG refCount = 1;
};

// The third row settles the order: class and interface are both wrong there, and the answer is
// E_NOINTERFACE. With a known interface the unknown class is reported instead. The last row shows
// that the driver's class id, valid as an interface id on the driver, is refused for the factory.
TEST_F(ComServerTest, DllGetClassObjectTestsTheInterfaceBeforeTheClass) {
  struct Case {
    const GUID* classId;
    const IID* iid;
    HRESULT expected;
  } cases[] = {
      {&kUnknownClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {&kUnknownClass, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
      {&kUnknownClass, &IID_IDispatch, E_NOINTERFACE},
      {&CLSID_AsioQuorvex, &IID_IDispatch, E_NOINTERFACE},
      {&CLSID_AsioQuorvex, &CLSID_AsioQuorvex, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    void* object = kMarker;
    EXPECT_EQ(DllGetClassObject(*c.classId, *c.iid, &object), c.expected);
    EXPECT_EQ(object, nullptr);
  }
}

TEST_F(ComServerTest, EveryDllGetClassObjectMakesANewFactoryWithOneReference) {
  for (const IID* iid : {&IID_IClassFactory, &IID_IUnknown}) {
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_AsioQuorvex, *iid, &first), S_OK);
    ASSERT_EQ(DllGetClassObject(CLSID_AsioQuorvex, *iid, &second), S_OK);
    // Both factories are still alive here, so different addresses mean different objects and
    // cannot come from memory being reused.
    EXPECT_NE(first, second);
    EXPECT_EQ(static_cast<IClassFactory*>(first)->Release(), 0u);
    EXPECT_EQ(static_cast<IClassFactory*>(second)->Release(), 0u);
  }
}

TEST_F(ComServerTest, FactoryAnswersOnlyItsOwnInterfaces) {
  IClassFactory* factory = newFactory();
  for (const IID* iid : {&IID_IUnknown, &IID_IClassFactory}) {
    void* object = nullptr;
    EXPECT_EQ(factory->QueryInterface(*iid, &object), S_OK);
    EXPECT_EQ(object, factory);
  }
  EXPECT_EQ(factory->AddRef(), 4u);  // one from creation, two from the queries

  void* object = kMarker;
  EXPECT_EQ(factory->QueryInterface(CLSID_AsioQuorvex, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  // The AddRef above left four references, so the releases count 3, 2, 1, and the separate last
  // one reaches 0 and ends the factory.
  for (ULONG expected : {3u, 2u, 1u}) EXPECT_EQ(factory->Release(), expected);
  EXPECT_EQ(factory->Release(), 0u);
}

// A host that keeps a factory calls CreateInstance on it later, after COM has asked whether the
// DLL may go: a live factory keeps it as a server lock and a live object do.
TEST_F(ComServerTest, ALiveFactoryAServerLockOrALiveObjectKeepsTheDllLoaded) {
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  IClassFactory* factory = newFactory();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a live factory";
  newFactory()->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "the first factory still lives";
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  factory = newFactory();
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a server lock, its factory gone";
  factory = newFactory();
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  // More unlocks than locks: the count goes negative, which counts as unlocked, and a lock brings
  // it back to zero only.
  factory = newFactory();
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  factory = newFactory();
  factory->LockServer(TRUE);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK) << "the lock count was -1 before this lock";

  factory = newFactory();
  IASIO* driver = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, CLSID_AsioQuorvex, reinterpret_cast<void**>(&driver)),
            S_OK);
  factory->Release();
  EXPECT_EQ(activeObjectCount, 1);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a live object, its factory gone";
  EXPECT_EQ(driver->Release(), 0u);
  EXPECT_EQ(activeObjectCount, 0);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// Hosts take, lock and release factories on any thread: no change to a count that COM's unloading
// reads may be lost when threads make them at once.
TEST_F(ComServerTest, CountsThatKeepTheDllLoadedLoseNoChangeMadeOnManyThreadsAtOnce) {
  IClassFactory* shared = newFactory();
  // Held so that lost changes show in the count instead of freeing the factory under the threads.
  constexpr ULONG kHeld = 1 << 20;
  for (ULONG i = 0; i < kHeld; ++i) shared->AddRef();
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::atomic<int> ready{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ++ready;
      while (ready < kThreads) {}
      for (int round = 0; round < kRounds; ++round) {
        shared->AddRef();
        shared->LockServer(TRUE);
        void* own = nullptr;
        if (DllGetClassObject(CLSID_AsioQuorvex, IID_IClassFactory, &own) != S_OK) ++refused;
        shared->Release();
        shared->LockServer(FALSE);
        if (own) static_cast<IClassFactory*>(own)->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(refused, 0);

  // A count that lost changes is left as it is: releasing it further could free it twice.
  ASSERT_EQ(shared->AddRef(), kHeld + 2) << "the factory's reference count";
  for (ULONG i = 0; i < kHeld + 1; ++i) shared->Release();
  EXPECT_EQ(shared->Release(), 0u);
  // Each count is back at zero exactly: one factory or one lock more keeps the DLL, one less
  // lets a new factory or lock keep it no longer.
  EXPECT_EQ(DllCanUnloadNow(), S_OK) << "a factory or a lock left over";
  IClassFactory* probe = newFactory();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "the live-factory count lost an increment";
  probe->LockServer(TRUE);
  probe->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "the lock count lost an increment";
  probe = newFactory();
  probe->LockServer(FALSE);
  probe->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(ComServerTest, CreateInstanceWithTheClassIdHandsOutIASIO) {
  IClassFactory* factory = newFactory();
  void* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, CLSID_AsioQuorvex, &object), S_OK);
  IASIO* driver = static_cast<IASIO*>(object);
  EXPECT_EQ(activeObjectCount, 1);
  EXPECT_EQ(driver->AddRef(), 2u);
  EXPECT_EQ(driver->Release(), 1u);
  EXPECT_EQ(driver->Release(), 0u);
  EXPECT_EQ(activeObjectCount, 0);
  factory->Release();
}

TEST_F(ComServerTest, InnerUnknownIsDistinctAndStableAndLeadsToIASIO) {
  IClassFactory* factory = newFactory();
  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);

  IASIO* driver = nullptr;
  ASSERT_EQ(inner->QueryInterface(CLSID_AsioQuorvex, reinterpret_cast<void**>(&driver)), S_OK);
  EXPECT_EQ(driver->AddRef(), 3u);  // created (1), queried (2), this AddRef (3)
  driver->Release();
  EXPECT_NE(static_cast<void*>(driver), static_cast<void*>(inner));

  // COM identity requires the same IUnknown pointer at each query, so it is asked twice. Each
  // answer is released at once, which leaves the count at 2.
  for (int i = 0; i < 2; ++i) {
    IUnknown* again = nullptr;
    ASSERT_EQ(driver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, inner);
    again->Release();
  }

  void* object = kMarker;
  EXPECT_EQ(driver->QueryInterface(IID_IClassFactory, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(driver->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  // Two references are left, one from creation and one from the query. Releasing through the IASIO
  // pointer gives 1 and the object lives on; releasing through the inner unknown gives 0, so both
  // pointers share one count.
  EXPECT_EQ(driver->Release(), 1u);
  EXPECT_EQ(activeObjectCount, 1);
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(activeObjectCount, 0);
  factory->Release();
}

// Under aggregation COM allows only IUnknown to be asked for at creation, hence the refusal of the
// class id in the third row, though the same id succeeds without an outer object. After each
// refusal the object count must be back at 0 and the out pointer cleared.
TEST_F(ComServerTest, CreateInstanceRefusals) {
  IClassFactory* factory = newFactory();
  OuterObject outer;

  struct Case {
    IUnknown* outer;
    const IID* iid;
    HRESULT expected;
  } cases[] = {
      {nullptr, &IID_IClassFactory, E_NOINTERFACE},  // constructed and destroyed again
      {nullptr, &IID_IDispatch, E_NOINTERFACE},
      {&outer, &CLSID_AsioQuorvex, E_NOINTERFACE},  // nothing constructed
  };
  for (const Case& c : cases) {
    void* object = kMarker;
    EXPECT_EQ(factory->CreateInstance(c.outer, *c.iid, &object), c.expected);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(activeObjectCount, 0);
  }
  EXPECT_EQ(factory->CreateInstance(nullptr, CLSID_AsioQuorvex, nullptr), E_POINTER);
  EXPECT_EQ(outer.refCount, 1u);
  factory->Release();
}

TEST_F(ComServerTest, AggregatedDriverDelegatesIUnknownToTheOuterObject) {
  IClassFactory* factory = newFactory();
  OuterObject outer;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  // Reads the same pointer through its non-delegating interface. InnerAddRef and InnerRelease
  // reach the driver's own count, whereas AddRef and Release on `driver` reach the outer object's.
  auto* innerUnknown = reinterpret_cast<INonDelegatingUnknown*>(outer.inner);

  IASIO* driver = nullptr;
  ASSERT_EQ(innerUnknown->InnerQueryInterface(CLSID_AsioQuorvex, reinterpret_cast<void**>(&driver)),
            S_OK);
  EXPECT_EQ(outer.refCount, 2u);  // the AddRef of the hand-out went to the outer object

  // These numbers are the outer object's count: 2 after the hand-out, 3 with this AddRef, then
  // back to the 1 that the test itself holds.
  EXPECT_EQ(driver->AddRef(), 3u);
  EXPECT_EQ(driver->Release(), 2u);
  EXPECT_EQ(driver->Release(), 1u);

  // Asking the driver for IUnknown yields the outer object's identity.
  IUnknown* identity = nullptr;
  ASSERT_EQ(driver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, &outer);
  identity->Release();

  // The driver's own count stayed 1 throughout: one InnerAddRef shows 2, and the outer object's
  // release of the inner unknown destroys it.
  EXPECT_EQ(innerUnknown->InnerAddRef(), 2u);
  EXPECT_EQ(innerUnknown->InnerRelease(), 1u);
  EXPECT_EQ(activeObjectCount, 1);
  // Drops the creation reference and destroys the driver, so `outer.inner` and `innerUnknown` must
  // not be used after this line.
  EXPECT_EQ(innerUnknown->InnerRelease(), 0u);
  EXPECT_EQ(activeObjectCount, 0);
  factory->Release();
}

}  // namespace
