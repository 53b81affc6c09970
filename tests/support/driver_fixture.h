// A driver object created the way a host creates it (DllGetClassObject, then CreateInstance with
// the class id as interface id), over the simulated kernel driver reset to its defaults.
#pragma once

#include <gtest/gtest.h>

#include "common/asio.h"
#include "sim/simulated_kernel_driver.h"

// Creates a driver object through the library's class factory; null on failure.
IASIO* createDriverObject();

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Releases the object now (its destructor runs); the fixture then holds none.
  void releaseDriver();

  sim::SimulatedKernelDriver& kernel = sim::SimulatedKernelDriver::instance();
  IASIO* driver = nullptr;
};
