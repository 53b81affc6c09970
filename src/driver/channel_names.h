// Channel names of the two device models the driver knows.
#pragma once

#include <cstddef>

// Fills table with both models' names: model 1's 12 inputs and 12 outputs, then model 2's 12
// inputs and 14 outputs (50 entries).
void fillChannelNameTable(const char* (&table)[50]);
