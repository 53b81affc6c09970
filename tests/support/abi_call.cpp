#include "support/abi_call.h"

#include <cstring>

void* vtableSlot(void* object, int slot) { return (*static_cast<void***>(object))[slot]; }

// The upper half of a 32-bit argument's register or stack slot is the caller's to leave as it
// likes: garbage there catches a callee that reads the argument as 64 bits.
AbiArgument abiWord(uint32_t value) { return {false, (uint64_t{0xA5A5A5A5} << 32) | value}; }

AbiArgument abiPointer(const void* pointer) {
  return {false, reinterpret_cast<uintptr_t>(pointer)};
}

AbiArgument abiDouble(double value) {
  AbiArgument argument{true, 0};
  memcpy(&argument.bits, &value, sizeof(value));
  return argument;
}
