// Channel names of the two device models the driver knows, and the generic names of any other.
#pragma once

#include <cstdint>

constexpr int kChannelNameLength = 32;  // ASIOChannelInfo::name, terminator included

// Fills table with both models' names: model 1's 12 inputs and 12 outputs, then model 2's 12
// inputs and 14 outputs (50 entries).
void fillChannelNameTable(const char* (&table)[50]);

// Clears all of name, then writes the channel's name: for model 1 or 2 the entry of table (as
// fillChannelNameTable laid it out); for another model, or a channel beyond its model's names,
// "IN %d" or "OUT %d" with channel + 1. Reads table only within the model's own entries.
void writeChannelName(const char* const (&table)[50],
                      uint32_t model,
                      bool isInput,
                      long channel,
                      char (&name)[kChannelNameLength]);
