#include "support/abi_call.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

// uint32_t abiCall(void* function, uint32_t ecx, const uint32_t* args, int count,
//                  int32_t* imbalance)
// Pushes args[count-1] .. args[0], loads ECX, calls, and measures ESP against the value a
// callee-pops convention restores. The frame pointer brings the stack back either way.
asm(R"(
    .text
    .globl _abiCall
_abiCall:
    push %ebp
    mov %esp, %ebp
    push %esi
    push %edi
    push %ebx
    mov 16(%ebp), %esi
    mov 20(%ebp), %edi
    mov %esp, %ebx
1:  test %edi, %edi
    jz 2f
    dec %edi
    pushl (%esi,%edi,4)
    jmp 1b
2:  mov 12(%ebp), %ecx
    call *8(%ebp)
    mov %esp, %ecx
    sub %ebx, %ecx
    mov 24(%ebp), %edx
    mov %ecx, (%edx)
    lea -12(%ebp), %esp
    pop %ebx
    pop %edi
    pop %esi
    pop %ebp
    ret
)");

extern "C" uint32_t abiCall(void* function,
                            uint32_t ecx,
                            const uint32_t* args,
                            int count,
                            int32_t* imbalance);

namespace {

// The stack words of the arguments: a double as two, low word first.
std::vector<uint32_t> stackWords(const std::vector<AbiArgument>& args) {
  std::vector<uint32_t> words;
  for (const AbiArgument& arg : args) {
    words.push_back(static_cast<uint32_t>(arg.bits));
    if (arg.isDouble) words.push_back(static_cast<uint32_t>(arg.bits >> 32));
  }
  return words;
}

AbiCallResult callWith(void* function, uint32_t ecx, const std::vector<uint32_t>& words) {
  int32_t imbalance = 0;
  AbiCallResult result{
      abiCall(function, ecx, words.data(), static_cast<int>(words.size()), &imbalance), {}};
  if (imbalance != 0) {
    result.violation = "the stack is " + std::to_string(imbalance) +
                       " bytes off where a callee that pops its arguments leaves it";
  }
  return result;
}

}  // namespace

AbiCallResult callMemberSlot(void* object, int slot, const std::vector<AbiArgument>& args) {
  return callWith(vtableSlot(object, slot), reinterpret_cast<uintptr_t>(object), stackWords(args));
}

AbiCallResult callUnknownSlot(void* object, int slot, const std::vector<AbiArgument>& args) {
  std::vector<uint32_t> words{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object))};
  const std::vector<uint32_t> rest = stackWords(args);
  words.insert(words.end(), rest.begin(), rest.end());
  // A __stdcall callee must not rely on ECX: give it a value that would fault.
  return callWith(vtableSlot(object, slot), 0xdeadbeef, words);
}

// Leaves its argument on the stack, where a thiscall or __stdcall callee pops it.
extern "C" void __cdecl leavesItsArgument(long) {}

ConventionBreaker conventionBreaker() {
  return {reinterpret_cast<void*>(leavesItsArgument),
          "the stack is -4 bytes off where a callee that pops its arguments leaves it"};
}
