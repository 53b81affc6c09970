// Calls a vtable slot the way a host compiled by another compiler would: arguments pushed as
// 32-bit stack words, `this` in ECX for the member convention (thiscall) or as the first stack
// word for __stdcall. Reports how far the stack pointer ended from where a callee that pops its
// own arguments leaves it, so a slot with the wrong convention shows as a non-zero imbalance.
#pragma once

#include <cstdint>
#include <vector>

struct AbiCallResult {
  uint32_t eax;
  int32_t stackImbalance;  // bytes; 0 when the callee popped exactly the pushed arguments
};

// The function in slot `slot` of the object's first vtable.
void* vtableSlot(void* object, int slot);

AbiCallResult callThiscall(void* object, int slot, const std::vector<uint32_t>& args);
AbiCallResult callStdcall(void* object, int slot, const std::vector<uint32_t>& args);

// A double as the two stack words that carry it, low word first.
void pushDouble(std::vector<uint32_t>& args, double value);
