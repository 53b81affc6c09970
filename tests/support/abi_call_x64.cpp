#include "support/abi_call.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

// The whole call in one record, so the thunk needs no C++ argument passing of its own.
struct AbiFrame {
  void* function;
  uint64_t registers[4];  // RCX, RDX, R8, R9
  uint64_t xmm[4];        // the low halves of XMM0-XMM3
  const uint64_t* stack;  // the arguments from the fifth on
  uint64_t stackCount;
  // Loaded into RBX, RSI, RDI, R12-R15 and XMM6-XMM15 before the call, stored from them after.
  uint64_t nonVolatile[7];
  uint64_t nonVolatileXmm[10][2];
  uint64_t rax;
  uint64_t xmm0;
  int64_t stackPointerMoved;  // RSP after the call minus RSP before it
};
static_assert(offsetof(AbiFrame, xmm) == 40 && offsetof(AbiFrame, stack) == 72 &&
              offsetof(AbiFrame, nonVolatile) == 88 && offsetof(AbiFrame, nonVolatileXmm) == 144 &&
              offsetof(AbiFrame, rax) == 304 && offsetof(AbiFrame, stackPointerMoved) == 320);

// void abiCall64(AbiFrame* frame). Saves the caller's non-volatile registers (with unwind
// information, so an exception dispatched through it unwinds), builds the home space and the
// stack arguments, loads everything from the frame, calls, and stores what came back.
asm(R"(
    .text
    .globl abiCall64
    .def abiCall64; .scl 2; .type 32; .endef
    .seh_proc abiCall64
abiCall64:
    push %rbp
    .seh_pushreg %rbp
    push %rbx
    .seh_pushreg %rbx
    push %rsi
    .seh_pushreg %rsi
    push %rdi
    .seh_pushreg %rdi
    push %r12
    .seh_pushreg %r12
    push %r13
    .seh_pushreg %r13
    push %r14
    .seh_pushreg %r14
    push %r15
    .seh_pushreg %r15
    sub $184, %rsp
    .seh_stackalloc 184
    movaps %xmm6, 0(%rsp)
    .seh_savexmm %xmm6, 0
    movaps %xmm7, 16(%rsp)
    .seh_savexmm %xmm7, 16
    movaps %xmm8, 32(%rsp)
    .seh_savexmm %xmm8, 32
    movaps %xmm9, 48(%rsp)
    .seh_savexmm %xmm9, 48
    movaps %xmm10, 64(%rsp)
    .seh_savexmm %xmm10, 64
    movaps %xmm11, 80(%rsp)
    .seh_savexmm %xmm11, 80
    movaps %xmm12, 96(%rsp)
    .seh_savexmm %xmm12, 96
    movaps %xmm13, 112(%rsp)
    .seh_savexmm %xmm13, 112
    movaps %xmm14, 128(%rsp)
    .seh_savexmm %xmm14, 128
    movaps %xmm15, 144(%rsp)
    .seh_savexmm %xmm15, 144
    mov %rsp, %rbp
    .seh_setframe %rbp, 0
    .seh_endprologue
    mov %rcx, 160(%rbp)
    mov 80(%rcx), %rax
    lea 47(,%rax,8), %rax
    and $-16, %rax
    sub %rax, %rsp
    mov 72(%rcx), %rsi
    xor %r8, %r8
1:  cmp 80(%rcx), %r8
    jae 2f
    mov (%rsi,%r8,8), %rdx
    mov %rdx, 32(%rsp,%r8,8)
    inc %r8
    jmp 1b
2:  mov %rsp, 168(%rbp)
    mov %rcx, %rax
    mov 88(%rax), %rbx
    mov 96(%rax), %rsi
    mov 104(%rax), %rdi
    mov 112(%rax), %r12
    mov 120(%rax), %r13
    mov 128(%rax), %r14
    mov 136(%rax), %r15
    movdqu 144(%rax), %xmm6
    movdqu 160(%rax), %xmm7
    movdqu 176(%rax), %xmm8
    movdqu 192(%rax), %xmm9
    movdqu 208(%rax), %xmm10
    movdqu 224(%rax), %xmm11
    movdqu 240(%rax), %xmm12
    movdqu 256(%rax), %xmm13
    movdqu 272(%rax), %xmm14
    movdqu 288(%rax), %xmm15
    movsd 40(%rax), %xmm0
    movsd 48(%rax), %xmm1
    movsd 56(%rax), %xmm2
    movsd 64(%rax), %xmm3
    mov 0(%rax), %r10
    mov 16(%rax), %rdx
    mov 24(%rax), %r8
    mov 32(%rax), %r9
    mov 8(%rax), %rcx
    call *%r10
    mov 160(%rbp), %r10
    mov %rax, 304(%r10)
    movsd %xmm0, 312(%r10)
    mov %rsp, %rax
    sub 168(%rbp), %rax
    mov %rax, 320(%r10)
    mov %rbx, 88(%r10)
    mov %rsi, 96(%r10)
    mov %rdi, 104(%r10)
    mov %r12, 112(%r10)
    mov %r13, 120(%r10)
    mov %r14, 128(%r10)
    mov %r15, 136(%r10)
    movdqu %xmm6, 144(%r10)
    movdqu %xmm7, 160(%r10)
    movdqu %xmm8, 176(%r10)
    movdqu %xmm9, 192(%r10)
    movdqu %xmm10, 208(%r10)
    movdqu %xmm11, 224(%r10)
    movdqu %xmm12, 240(%r10)
    movdqu %xmm13, 256(%r10)
    movdqu %xmm14, 272(%r10)
    movdqu %xmm15, 288(%r10)
    movaps 0(%rbp), %xmm6
    movaps 16(%rbp), %xmm7
    movaps 32(%rbp), %xmm8
    movaps 48(%rbp), %xmm9
    movaps 64(%rbp), %xmm10
    movaps 80(%rbp), %xmm11
    movaps 96(%rbp), %xmm12
    movaps 112(%rbp), %xmm13
    movaps 128(%rbp), %xmm14
    movaps 144(%rbp), %xmm15
    lea 184(%rbp), %rsp
    pop %r15
    pop %r14
    pop %r13
    pop %r12
    pop %rdi
    pop %rsi
    pop %rbx
    pop %rbp
    ret
    .seh_endproc
)");

extern "C" void abiCall64(AbiFrame* frame);

namespace {

// What an unused argument register holds: no pointer, no plausible count, not a number.
constexpr uint64_t kPoisonWord = 0xBADC0FFEE0DDF00Dull;
constexpr uint64_t kPoisonDouble = 0x7FF4DEADBEEF0000ull;  // a signalling NaN

constexpr const char* kNonVolatileNames[7] = {"RBX", "RSI", "RDI", "R12", "R13", "R14", "R15"};

uint64_t marker(int index) { return 0x5EED000000000000ull | (uint64_t(index + 1) * 0x1111); }

AbiCallResult callSlot(void* object, int slot, const std::vector<AbiArgument>& args) {
  std::vector<AbiArgument> all{abiPointer(object)};
  all.insert(all.end(), args.begin(), args.end());
  AbiFrame frame = {};
  frame.function = vtableSlot(object, slot);
  std::vector<uint64_t> stack;
  for (size_t i = 0; i < 4; ++i) {
    const bool used = i < all.size();
    frame.registers[i] = used && !all[i].isDouble ? all[i].bits : kPoisonWord + i;
    frame.xmm[i] = used && all[i].isDouble ? all[i].bits : kPoisonDouble + i;
  }
  for (size_t i = 4; i < all.size(); ++i) stack.push_back(all[i].bits);
  frame.stack = stack.data();
  frame.stackCount = stack.size();
  for (int i = 0; i < 7; ++i) frame.nonVolatile[i] = marker(i);
  for (int i = 0; i < 10; ++i) {
    frame.nonVolatileXmm[i][0] = marker(7 + i);
    frame.nonVolatileXmm[i][1] = ~marker(7 + i);
  }

  abiCall64(&frame);

  AbiCallResult result{static_cast<uint32_t>(frame.rax), {}};
  char text[96];
  if (frame.stackPointerMoved != 0) {
    snprintf(text, sizeof(text), "RSP moved by %lld; ",
             static_cast<long long>(frame.stackPointerMoved));
    result.violation += text;
  }
  for (int i = 0; i < 7; ++i) {
    if (frame.nonVolatile[i] != marker(i)) {
      snprintf(text, sizeof(text), "%s not restored; ", kNonVolatileNames[i]);
      result.violation += text;
    }
  }
  for (int i = 0; i < 10; ++i) {
    if (frame.nonVolatileXmm[i][0] != marker(7 + i) ||
        frame.nonVolatileXmm[i][1] != ~marker(7 + i)) {
      snprintf(text, sizeof(text), "XMM%d not restored; ", 6 + i);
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

// Returns without restoring RBX and XMM6.
asm(R"(
    .text
    .globl clobbersNonVolatileRegisters
clobbersNonVolatileRegisters:
    xor %ebx, %ebx
    xorps %xmm6, %xmm6
    ret
)");
extern "C" void clobbersNonVolatileRegisters();

ConventionBreaker conventionBreaker() {
  return {reinterpret_cast<void*>(clobbersNonVolatileRegisters),
          "RBX not restored; XMM6 not restored; "};
}
