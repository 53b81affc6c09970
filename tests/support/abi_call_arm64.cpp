#include "support/abi_call.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

// The whole call in one record, so the thunk needs no C++ argument passing of its own.
struct AbiFrame {
  void* function;
  uint64_t registers[8];  // X0-X7
  uint64_t fp[8];         // the low halves of D0-D7
  const uint64_t* stack;  // the arguments beyond the registers
  uint64_t stackCount;
  // Loaded into X19-X28 and D8-D15 before the call, stored from them after.
  uint64_t nonVolatile[10];
  uint64_t nonVolatileFp[8];
  uint64_t x0;
  uint64_t d0;
  int64_t stackPointerMoved;  // SP after the call minus SP before it
};
static_assert(offsetof(AbiFrame, registers) == 8 && offsetof(AbiFrame, fp) == 72 &&
              offsetof(AbiFrame, stack) == 136 && offsetof(AbiFrame, stackCount) == 144 &&
              offsetof(AbiFrame, nonVolatile) == 152 && offsetof(AbiFrame, nonVolatileFp) == 232 &&
              offsetof(AbiFrame, x0) == 296 && offsetof(AbiFrame, stackPointerMoved) == 312);

// void abiCallArm64(AbiFrame* frame). Saves the caller's non-volatile registers (with unwind
// information, so an exception dispatched through it unwinds), copies the stack arguments,
// loads everything from the frame, calls, and stores what came back.
asm(R"(
    .text
    .globl abiCallArm64
    .p2align 2
    .def abiCallArm64; .scl 2; .type 32; .endef
    .seh_proc abiCallArm64
abiCallArm64:
    stp x29, x30, [sp, #-176]!
    .seh_save_fplr_x 176
    stp x19, x20, [sp, #16]
    .seh_save_regp x19, 16
    stp x21, x22, [sp, #32]
    .seh_save_regp x21, 32
    stp x23, x24, [sp, #48]
    .seh_save_regp x23, 48
    stp x25, x26, [sp, #64]
    .seh_save_regp x25, 64
    stp x27, x28, [sp, #80]
    .seh_save_regp x27, 80
    stp d8, d9, [sp, #96]
    .seh_save_fregp d8, 96
    stp d10, d11, [sp, #112]
    .seh_save_fregp d10, 112
    stp d12, d13, [sp, #128]
    .seh_save_fregp d12, 128
    stp d14, d15, [sp, #144]
    .seh_save_fregp d14, 144
    mov x29, sp
    .seh_set_fp
    .seh_endprologue
    str x0, [x29, #160]
    ldr x9, [x0, #144]
    lsl x10, x9, #3
    add x10, x10, #15
    and x10, x10, #-16
    sub sp, sp, x10
    ldr x11, [x0, #136]
    mov x12, #0
1:  cmp x12, x9
    b.hs 2f
    ldr x13, [x11, x12, lsl #3]
    str x13, [sp, x12, lsl #3]
    add x12, x12, #1
    b 1b
2:  mov x13, sp
    str x13, [x29, #168]
    mov x16, x0
    ldp x19, x20, [x16, #152]
    ldp x21, x22, [x16, #168]
    ldp x23, x24, [x16, #184]
    ldp x25, x26, [x16, #200]
    ldp x27, x28, [x16, #216]
    ldp d8, d9, [x16, #232]
    ldp d10, d11, [x16, #248]
    ldp d12, d13, [x16, #264]
    ldp d14, d15, [x16, #280]
    ldp d0, d1, [x16, #72]
    ldp d2, d3, [x16, #88]
    ldp d4, d5, [x16, #104]
    ldp d6, d7, [x16, #120]
    ldp x0, x1, [x16, #8]
    ldp x2, x3, [x16, #24]
    ldp x4, x5, [x16, #40]
    ldp x6, x7, [x16, #56]
    ldr x17, [x16, #0]
    blr x17
    ldr x16, [x29, #160]
    str x0, [x16, #296]
    str d0, [x16, #304]
    mov x17, sp
    ldr x9, [x29, #168]
    sub x17, x17, x9
    str x17, [x16, #312]
    stp x19, x20, [x16, #152]
    stp x21, x22, [x16, #168]
    stp x23, x24, [x16, #184]
    stp x25, x26, [x16, #200]
    stp x27, x28, [x16, #216]
    stp d8, d9, [x16, #232]
    stp d10, d11, [x16, #248]
    stp d12, d13, [x16, #264]
    stp d14, d15, [x16, #280]
    mov sp, x29
    .seh_startepilogue
    ldp d14, d15, [sp, #144]
    .seh_save_fregp d14, 144
    ldp d12, d13, [sp, #128]
    .seh_save_fregp d12, 128
    ldp d10, d11, [sp, #112]
    .seh_save_fregp d10, 112
    ldp d8, d9, [sp, #96]
    .seh_save_fregp d8, 96
    ldp x27, x28, [sp, #80]
    .seh_save_regp x27, 80
    ldp x25, x26, [sp, #64]
    .seh_save_regp x25, 64
    ldp x23, x24, [sp, #48]
    .seh_save_regp x23, 48
    ldp x21, x22, [sp, #32]
    .seh_save_regp x21, 32
    ldp x19, x20, [sp, #16]
    .seh_save_regp x19, 16
    ldp x29, x30, [sp], #176
    .seh_save_fplr_x 176
    .seh_endepilogue
    ret
    .seh_endfunclet
    .seh_endproc

    .globl clobbersNonVolatileRegisters
    .p2align 2
clobbersNonVolatileRegisters:
    mov x19, #0
    fmov d8, xzr
    ret
)");

extern "C" void abiCallArm64(AbiFrame* frame);
// Returns without restoring X19 and D8.
extern "C" void clobbersNonVolatileRegisters();

namespace {

// What an unused argument register holds: no pointer, no plausible count, not a number.
constexpr uint64_t kPoisonWord = 0xBADC0FFEE0DDF00Dull;
constexpr uint64_t kPoisonDouble = 0x7FF4DEADBEEF0000ull;  // a signalling NaN

uint64_t marker(int index) { return 0x5EED000000000000ull | (uint64_t(index + 1) * 0x1111); }

AbiCallResult callSlot(void* object, int slot, const std::vector<AbiArgument>& args) {
  AbiFrame frame = {};
  frame.function = vtableSlot(object, slot);
  for (size_t i = 0; i < 8; ++i) {
    frame.registers[i] = kPoisonWord + i;
    frame.fp[i] = kPoisonDouble + i;
  }
  // Integers and doubles take the next register of their own kind; past X7 or D7, the stack.
  std::vector<uint64_t> stack;
  size_t integers = 0, doubles = 0;
  frame.registers[integers++] = reinterpret_cast<uintptr_t>(object);
  for (const AbiArgument& arg : args) {
    if (arg.isDouble && doubles < 8) {
      frame.fp[doubles++] = arg.bits;
    } else if (!arg.isDouble && integers < 8) {
      frame.registers[integers++] = arg.bits;
    } else {
      stack.push_back(arg.bits);
    }
  }
  frame.stack = stack.data();
  frame.stackCount = stack.size();
  for (int i = 0; i < 10; ++i) frame.nonVolatile[i] = marker(i);
  for (int i = 0; i < 8; ++i) frame.nonVolatileFp[i] = marker(10 + i);

  abiCallArm64(&frame);

  AbiCallResult result{static_cast<uint32_t>(frame.x0), {}};
  char text[96];
  if (frame.stackPointerMoved != 0) {
    snprintf(text, sizeof(text), "SP moved by %lld; ",
             static_cast<long long>(frame.stackPointerMoved));
    result.violation += text;
  }
  for (int i = 0; i < 10; ++i) {
    if (frame.nonVolatile[i] != marker(i)) {
      snprintf(text, sizeof(text), "X%d not restored; ", 19 + i);
      result.violation += text;
    }
  }
  for (int i = 0; i < 8; ++i) {
    if (frame.nonVolatileFp[i] != marker(10 + i)) {
      snprintf(text, sizeof(text), "D%d not restored; ", 8 + i);
      result.violation += text;
    }
  }
  return result;
}

}  // namespace

AbiCallResult callMemberSlot(void* object, int slot, const std::vector<AbiArgument>& args) {
  return callSlot(object, slot, args);
}

AbiCallResult callUnknownSlot(void* object, int slot, const std::vector<AbiArgument>& args) {
  return callSlot(object, slot, args);
}

ConventionBreaker conventionBreaker() {
  return {reinterpret_cast<void*>(clobbersNonVolatileRegisters),
          "X19 not restored; D8 not restored; "};
}
