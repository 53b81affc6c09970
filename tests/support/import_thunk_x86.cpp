#include <cstdint>

#include "support/code_bytes.h"
#include "support/import_call_counter.h"
#include "support/import_thunk.h"

const size_t kImportThunkSize = 32;

// push eax; mov eax, fs:[0x24] (the thread id); cmp eax, [watched]; pop eax;
// jne +7; lock inc dword [count]; jmp [original]
void writeImportThunk(unsigned char* thunk,
                      volatile DWORD* watched,
                      volatile LONG* count,
                      void* const* original) {
  unsigned char* at = thunk;
  putBytes(at, {0x50, 0x64, 0xA1, 0x24, 0x00, 0x00, 0x00, 0x3B, 0x05});
  putWord(at, reinterpret_cast<uint32_t>(watched));
  putBytes(at, {0x58, 0x75, 0x07, 0xF0, 0xFF, 0x05});
  putWord(at, reinterpret_cast<uint32_t>(count));
  putBytes(at, {0xFF, 0x25});
  putWord(at, reinterpret_cast<uint32_t>(original));
}

DWORD currentThreadIdWithoutImport() {
  DWORD threadId;  // the TEB's ClientId.UniqueThread
  asm volatile("movl %%fs:0x24, %0" : "=r"(threadId));
  return threadId;
}
