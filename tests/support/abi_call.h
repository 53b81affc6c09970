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
//
// On ARM64 there is one convention too: the object pointer and the first seven integer
// arguments in X0-X7, doubles in D0-D7 counted apart, the rest on the stack; the same poison in
// the unused argument registers and markers in X19-X28 and D8-D15.
//
// One file per architecture holds the thunk (abi_call_x86.cpp, abi_call_x64.cpp,
// abi_call_arm64.cpp); abi_call.cpp what they share.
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

// A function that breaks this architecture's calling convention when called with one word, and
// the violation that callMemberSlot reports for it.
struct ConventionBreaker {
  void* function;
  const char* violation;
};
ConventionBreaker conventionBreaker();

// The function in slot `slot` of the object's first vtable.
void* vtableSlot(void* object, int slot);
