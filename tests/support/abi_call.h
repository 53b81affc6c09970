// Calls a vtable slot the way a host compiled by another compiler would, from assembly, with
// no help from our own declarations.
//
// On x86, arguments are pushed as 32-bit stack words (a double as two), with `this` in ECX for
// the member convention (thiscall) or as the first stack word for IUnknown's __stdcall; a slot
// of the wrong convention leaves the stack pointer off by what it should have popped.
//
// On x64 there is one convention for every slot: the object pointer and the first three
// arguments in RCX, RDX, R8 and R9 (a double in XMM0-XMM3 at its position instead), the rest on
// the stack above 32 bytes of home space. Every argument register that the call does not use
// holds a poison value, so a callee that looks for an argument in the wrong place reads garbage;
// the non-volatile registers hold markers, so a callee that does not restore one shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One argument as the host passes it.
struct AbiArgument {
  bool isDouble;
  uint64_t bits;  // the pointer, the 32-bit integer with garbage above it, or the double's bits
};

AbiArgument abiWord(uint32_t value);  // a long or an ASIOBool
AbiArgument abiPointer(const void* pointer);
AbiArgument abiDouble(double value);

struct AbiCallResult {
  uint32_t returned;  // EAX, or the low half of RAX: every slot returns 32 bits or nothing
  // How the callee broke its calling convention; empty when it kept it.
  std::string violation;
};

// Slots 3-23: the member convention (thiscall on x86).
AbiCallResult callMemberSlot(void* object, int slot, const std::vector<AbiArgument>& args);
// Slots 0-2: IUnknown's __stdcall on x86; on x64 the same one convention.
AbiCallResult callUnknownSlot(void* object, int slot, const std::vector<AbiArgument>& args);

// The function in slot `slot` of the object's first vtable.
void* vtableSlot(void* object, int slot);
