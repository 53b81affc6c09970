#include "support/import_call_counter.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

namespace {

#if defined(_WIN64)
constexpr size_t kThunkSize = 64;
#else
constexpr size_t kThunkSize = 32;
#endif
constexpr size_t kMaxSlots = 4096;

// Read by every thunk: the thread whose calls count. Plain memory, so that setting it is no call.
volatile DWORD watchedThread = 0;
volatile LONG callCounts[kMaxSlots];
void* originals[kMaxSlots];

// A function import points into an executable section of its DLL; a data import does not.
bool isCode(const void* address) {
  MEMORY_BASIC_INFORMATION region;
  if (!VirtualQuery(address, &region, sizeof(region))) return false;
  const DWORD executable =
      PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return region.State == MEM_COMMIT && (region.Protect & executable) != 0;
}

template <typename Word>
void put(unsigned char*& at, Word word) {
  memcpy(at, &word, sizeof(word));
  at += sizeof(word);
}

void putBytes(unsigned char*& at, std::initializer_list<unsigned char> bytes) {
  for (unsigned char byte : bytes) *at++ = byte;
}

#if defined(_WIN64)
// push rax; push rcx; mov eax, gs:[0x48] (the thread id); mov rcx, &watchedThread;
// cmp eax, [rcx]; jne +13; mov rcx, &callCounts[index]; lock inc dword [rcx];
// pop rcx; pop rax; jmp [rip]; the original's address. Absolute addresses throughout: the
// thunks lie wherever VirtualAlloc put them, beyond the reach of a 32-bit displacement.
void writeThunk(unsigned char* thunk, size_t index) {
  unsigned char* at = thunk;
  putBytes(at, {0x50, 0x51, 0x65, 0x8B, 0x04, 0x25, 0x48, 0x00, 0x00, 0x00, 0x48, 0xB9});
  put(at, reinterpret_cast<uint64_t>(&watchedThread));
  putBytes(at, {0x3B, 0x01, 0x75, 0x0D, 0x48, 0xB9});
  put(at, reinterpret_cast<uint64_t>(&callCounts[index]));
  putBytes(at, {0xF0, 0xFF, 0x01, 0x59, 0x58, 0xFF, 0x25, 0x00, 0x00, 0x00, 0x00});
  put(at, reinterpret_cast<uint64_t>(originals[index]));
}
#else
// push eax; mov eax, fs:[0x24] (the thread id); cmp eax, [watchedThread]; pop eax;
// jne +7; lock inc dword [callCounts + 4 * index]; jmp [originals + 4 * index]
void writeThunk(unsigned char* thunk, size_t index) {
  unsigned char* at = thunk;
  putBytes(at, {0x50, 0x64, 0xA1, 0x24, 0x00, 0x00, 0x00, 0x3B, 0x05});
  put(at, reinterpret_cast<uint32_t>(&watchedThread));
  putBytes(at, {0x58, 0x75, 0x07, 0xF0, 0xFF, 0x05});
  put(at, reinterpret_cast<uint32_t>(&callCounts[index]));
  putBytes(at, {0xFF, 0x25});
  put(at, reinterpret_cast<uint32_t>(&originals[index]));
}
#endif

void writeSlot(void** slot, void* value) {
  DWORD protection = 0;
  VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &protection);
  *slot = value;
  VirtualProtect(slot, sizeof(*slot), protection, &protection);
}

}  // namespace

DWORD currentThreadIdWithoutImport() {
  DWORD threadId;  // the TEB's ClientId.UniqueThread
#if defined(_WIN64)
  asm volatile("movl %%gs:0x48, %0" : "=r"(threadId));
#else
  asm volatile("movl %%fs:0x24, %0" : "=r"(threadId));
#endif
  return threadId;
}

ImportCallCounter::ImportCallCounter() {
  thunks_ = static_cast<unsigned char*>(VirtualAlloc(
      nullptr, kThunkSize * kMaxSlots, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
  auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
  for (; descriptor->Name; ++descriptor) {
    if (!descriptor->OriginalFirstThunk) continue;  // no names to tell the functions by
    const char* dll = reinterpret_cast<const char*>(base + descriptor->Name);
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
    for (; names->u1.AddressOfData && slots_.size() < kMaxSlots; ++names, ++slots) {
      void** address = reinterpret_cast<void**>(&slots->u1.Function);
      if (!isCode(*address)) continue;
      std::string name = dll;
      for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      name += '!';
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
        name += '#' + std::to_string(IMAGE_ORDINAL(names->u1.Ordinal));
      } else {
        name += reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
      }
      const size_t index = slots_.size();
      originals[index] = *address;
      callCounts[index] = 0;
      writeThunk(thunks_ + kThunkSize * index, index);
      slots_.push_back({address, *address, name});
    }
  }
  FlushInstructionCache(GetCurrentProcess(), thunks_, kThunkSize * kMaxSlots);
  for (size_t i = 0; i < slots_.size(); ++i) writeSlot(slots_[i].address, thunks_ + kThunkSize * i);
}

ImportCallCounter::~ImportCallCounter() {
  watchedThread = 0;
  for (const Slot& slot : slots_) writeSlot(slot.address, slot.original);
  // The thunks stay: a thread may be between a restored slot's old value and its jump.
}

void ImportCallCounter::watch(DWORD threadId) { watchedThread = threadId; }

std::map<std::string, long> ImportCallCounter::calls() const {
  std::map<std::string, long> counted;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (callCounts[i]) counted[slots_[i].name] += callCounts[i];
  }
  return counted;
}
