#include "support/import_call_counter.h"

#include "support/import_thunk.h"

#include <cctype>
#include <cstring>

namespace {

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

void writeSlot(void** slot, void* value) {
  DWORD protection = 0;
  VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &protection);
  *slot = value;
  VirtualProtect(slot, sizeof(*slot), protection, &protection);
}

}  // namespace

ImportCallCounter::ImportCallCounter() {
  thunks_ = static_cast<unsigned char*>(VirtualAlloc(
      nullptr, kImportThunkSize * kMaxSlots, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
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
      writeImportThunk(thunks_ + kImportThunkSize * index, &watchedThread, &callCounts[index],
                       &originals[index]);
      slots_.push_back({address, *address, name});
    }
  }
  FlushInstructionCache(GetCurrentProcess(), thunks_, kImportThunkSize * kMaxSlots);
  for (size_t i = 0; i < slots_.size(); ++i)
    writeSlot(slots_[i].address, thunks_ + kImportThunkSize * i);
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
