#include <cstdint>

#include "support/code_bytes.h"
#include "support/import_call_counter.h"
#include "support/import_thunk.h"

const size_t kImportThunkSize = 64;

// push rax; push rcx; mov eax, gs:[0x48] (the thread id); mov rcx, watched;
// cmp eax, [rcx]; jne +13; mov rcx, count; lock inc dword [rcx];
// pop rcx; pop rax; jmp [rip]; the original's address. Absolute addresses throughout: the
// thunks lie wherever VirtualAlloc put them, beyond the reach of a 32-bit displacement.
void writeImportThunk(unsigned char* thunk,
                      volatile DWORD* watched,
                      volatile LONG* count,
                      void* const* original) {
  unsigned char* at = thunk;
  putBytes(at, {0x50, 0x51, 0x65, 0x8B, 0x04, 0x25, 0x48, 0x00, 0x00, 0x00, 0x48, 0xB9});
  putWord(at, reinterpret_cast<uint64_t>(watched));
  putBytes(at, {0x3B, 0x01, 0x75, 0x0D, 0x48, 0xB9});
  putWord(at, reinterpret_cast<uint64_t>(count));
  putBytes(at, {0xF0, 0xFF, 0x01, 0x59, 0x58, 0xFF, 0x25, 0x00, 0x00, 0x00, 0x00});
  putWord(at, reinterpret_cast<uint64_t>(*original));
}

DWORD currentThreadIdWithoutImport() {
  DWORD threadId;  // the TEB's ClientId.UniqueThread
  asm volatile("movl %%gs:0x48, %0" : "=r"(threadId));
  return threadId;
}
