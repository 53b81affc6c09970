#include <cstdint>
#include <cstring>

#include "support/import_call_counter.h"
#include "support/import_thunk.h"

// The thunk's code, assembled here and copied per slot with its three literals filled in. It
// uses only X16 and X17 (the registers a call's veneer may change) and X9, a temporary that no
// call keeps: the arguments in X0-X8 and D0-D7 reach the function as they came. The count is
// raised with an exclusive load and store, which every ARMv8 processor has.
asm(R"(
    .text
    .p2align 3
    .globl importCountingThunk
importCountingThunk:
    ldr w16, [x18, #0x48]
    ldr x17, 3f
    ldr w17, [x17]
    cmp w16, w17
    b.ne 2f
    ldr x16, 4f
1:  ldxr w17, [x16]
    add w17, w17, #1
    stxr w9, w17, [x16]
    cbnz w9, 1b
2:  ldr x16, 5f
    br x16
3:  .quad 0
4:  .quad 0
5:  .quad 0
    .globl importCountingThunkEnd
importCountingThunkEnd:
)");

extern "C" const unsigned char importCountingThunk[];
extern "C" const unsigned char importCountingThunkEnd[];

const size_t kImportThunkSize = 128;

// X18 holds the thread environment block; its ClientId.UniqueThread is at 0x48. The literals
// are the watched thread's address, the count's and the function's, at the thunk's end.
void writeImportThunk(unsigned char* thunk,
                      volatile DWORD* watched,
                      volatile LONG* count,
                      void* const* original) {
  const size_t size = static_cast<size_t>(importCountingThunkEnd - importCountingThunk);
  memcpy(thunk, importCountingThunk, size);
  const uint64_t literals[3] = {reinterpret_cast<uint64_t>(watched),
                                reinterpret_cast<uint64_t>(count),
                                reinterpret_cast<uint64_t>(*original)};
  memcpy(thunk + size - sizeof(literals), literals, sizeof(literals));
}

DWORD currentThreadIdWithoutImport() {
  DWORD threadId;  // the TEB's ClientId.UniqueThread
  asm volatile("ldr %w0, [x18, #0x48]" : "=r"(threadId));
  return threadId;
}
