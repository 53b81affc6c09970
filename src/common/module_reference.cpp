#include "common/module_reference.h"

ModuleReference ModuleReference::toOwnModule() {
  // Any address inside the module names it; this function's is at hand.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&ModuleReference::toOwnModule), &module)) {
    return ModuleReference();
  }
  return ModuleReference(module);
}
