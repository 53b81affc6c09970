/*
 * Adds a recording host and an initialised driver to DriverTest, and measures streaming by
 * counting switches over a time window.
 */
#include "support/host_fixture.h"

const char kPipeWaitingLine[] = "Pipe Created, Waiting for client connection...\n";

UniqueEvent manualEvent() { return UniqueEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)); }

void HostTest::SetUp() {
  DriverTest::SetUp();
  host = std::make_unique<StreamingHost>(driver);
  ASSERT_EQ(driver->init(nullptr), ASIOTrue);
}

void HostTest::TearDown() {
  // The driver goes first, as its callbacks may use the host until it is released.
  DriverTest::TearDown();
  host.reset();
}

ASIOError HostTest::createBuffersAndStart(long frames) {
  const ASIOError created = host->createBuffers(2, 2, frames);
  return created != ASE_OK ? created : driver->start();
}

IASIO* HostTest::takeDriver() {
  IASIO* taken = driver;
  // Leaves TearDown() nothing to release.
  driver = nullptr;
  return taken;
}

long HostTest::switchesOver(DWORD windowMs) const {
  const long before = host->switchCount();
  Sleep(windowMs);
  return host->switchCount() - before;
}
