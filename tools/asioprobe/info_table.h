// asioprobe info: what a driver offers, as one table.
#pragma once

#include "driver_loading.h"

// Prints the table for an initialised driver. Returns kExitOk, or kExitQueryFailed when any
// query answered an error (the table shows which, and everything else it could learn).
int printDriverInfo(const LoadedDriver& driver);
