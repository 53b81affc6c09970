// Redirects one imported function of a loaded module to a replacement, by rewriting the
// module's import address table entry; the entry is restored when the patch goes. The module
// itself is unchanged, and still calls what it imports by name.
#pragma once

#include <windows.h>

class ImportPatch {
 public:
  ImportPatch(HMODULE module, const char* importedDll, const char* functionName, void* replacement);
  ~ImportPatch();
  ImportPatch(const ImportPatch&) = delete;
  ImportPatch& operator=(const ImportPatch&) = delete;

  // False when the module does not import the function by that name.
  bool applied() const { return slot_ != nullptr; }

 private:
  void** slot_ = nullptr;
  void* original_ = nullptr;
};
