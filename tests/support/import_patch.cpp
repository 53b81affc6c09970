/*
 * Finds a module's import address table slot by DLL and function name, and swaps the pointer in it
 * for the patch's lifetime. The constructor looks up the slot, saves its value and overwrites it;
 * the destructor writes the saved value back. Without a match the slot stays null and both leave
 * the module untouched.
 */
#include "support/import_patch.h"

#include <cstring>

namespace {

template <typename T>
T* atRva(HMODULE module, DWORD rva) {
  return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + rva);
}

void** findImportSlot(HMODULE module, const char* importedDll, const char* functionName) {
  if (!module) return nullptr;
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(module);
  auto* nt = atRva<IMAGE_NT_HEADERS>(module, dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;

  for (auto* descriptor = atRva<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress);
       descriptor->Name != 0; ++descriptor) {
    if (_stricmp(atRva<char>(module, descriptor->Name), importedDll) != 0) continue;
    // The lookup table keeps the names; the address table beside it holds what is called.
    auto* names = atRva<IMAGE_THUNK_DATA>(module, descriptor->OriginalFirstThunk);
    auto* addresses = atRva<IMAGE_THUNK_DATA>(module, descriptor->FirstThunk);
    // The two tables run in parallel, so they advance together even past ordinal entries, which
    // have no name to compare.
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = atRva<IMAGE_IMPORT_BY_NAME>(module, names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<const char*>(byName->Name), functionName) == 0) {
        return reinterpret_cast<void**>(&addresses->u1.Function);
      }
    }
  }
  return nullptr;
}

void writeSlot(void** slot, void* value) {
  DWORD protection = 0;
  VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &protection);
  *slot = value;
  // VirtualProtect needs somewhere to put the previous protection, so the variable is reused.
  VirtualProtect(slot, sizeof(*slot), protection, &protection);
}

}  // namespace

ImportPatch::ImportPatch(HMODULE module,
                         const char* importedDll,
                         const char* functionName,
                         void* replacement) {
  slot_ = findImportSlot(module, importedDll, functionName);
  if (!slot_) return;
  original_ = *slot_;
  writeSlot(slot_, replacement);
}

ImportPatch::~ImportPatch() {
  // Patches of the same slot must go in reverse order, as each restores the value it found.
  if (slot_) writeSlot(slot_, original_);
}
