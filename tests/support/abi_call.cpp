#include "support/abi_call.h"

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

extern "C" uint32_t abiCall(void* function, uint32_t ecx, const uint32_t* args, int count,
                            int32_t* imbalance);

void* vtableSlot(void* object, int slot) { return (*static_cast<void***>(object))[slot]; }

AbiCallResult callThiscall(void* object, int slot, const std::vector<uint32_t>& args) {
  AbiCallResult result{};
  result.eax = abiCall(vtableSlot(object, slot), reinterpret_cast<uintptr_t>(object), args.data(),
                       static_cast<int>(args.size()), &result.stackImbalance);
  return result;
}

AbiCallResult callStdcall(void* object, int slot, const std::vector<uint32_t>& args) {
  std::vector<uint32_t> stack{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object))};
  stack.insert(stack.end(), args.begin(), args.end());
  AbiCallResult result{};
  // A __stdcall callee must not rely on ECX: give it a value that would fault.
  result.eax = abiCall(vtableSlot(object, slot), 0xdeadbeef, stack.data(),
                       static_cast<int>(stack.size()), &result.stackImbalance);
  return result;
}

void pushDouble(std::vector<uint32_t>& args, double value) {
  uint32_t words[2];
  memcpy(words, &value, sizeof(words));
  args.push_back(words[0]);
  args.push_back(words[1]);
}
