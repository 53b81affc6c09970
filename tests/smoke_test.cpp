/*
 * Checks that init accepts a null argument and answers ASIOTrue.
 */
#include "support/driver_fixture.h"

TEST_F(DriverTest, InitOpensTheSimulatedDevice) { EXPECT_EQ(driver->init(nullptr), ASIOTrue); }
