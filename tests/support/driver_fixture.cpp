/*
 * Creates the driver through its class factory and keeps the fixture's one reference to it, over a
 * kernel that is reset beforehand.
 */
#include "support/driver_fixture.h"

#include <objbase.h>

#include "driver/guids.h"

IASIO* createDriverObject() {
  IClassFactory* factory = nullptr;
  if (FAILED(DllGetClassObject(CLSID_AsioQuorvex, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)))) {
    return nullptr;
  }
  IASIO* driver = nullptr;
  factory->CreateInstance(nullptr, CLSID_AsioQuorvex, reinterpret_cast<void**>(&driver));
  factory->Release();
  return driver;
}

void DriverTest::SetUp() {
  kernel.reset();
  driver = createDriverObject();
  ASSERT_NE(driver, nullptr);
}

void DriverTest::TearDown() { releaseDriver(); }

void DriverTest::releaseDriver() {
  if (driver) driver->Release();
  // Cleared so that TearDown() after a test's own releaseDriver() does not release twice.
  driver = nullptr;
}
