// A reference to the module that holds the driver's code. A thread of the driver that may outlive
// the host's last driver object holds one: a host unloads the DLL as soon as DllCanUnloadNow
// agrees, and the reference keeps the code mapped until the thread has left it
// (FreeLibraryAndExitThread).
#pragma once

#include <windows.h>

#include <utility>

class ModuleReference {
 public:
  // A new reference to this module; holds none when it cannot be taken.
  static ModuleReference toOwnModule();

  ModuleReference() = default;
  ModuleReference(const ModuleReference&) = delete;
  ModuleReference& operator=(const ModuleReference&) = delete;
  ModuleReference(ModuleReference&& other) noexcept : module_(other.release()) {}
  ModuleReference& operator=(ModuleReference&& other) noexcept {
    if (this != &other) {
      reset();
      module_ = other.release();
    }
    return *this;
  }
  ~ModuleReference() { reset(); }

  // Hands the reference to the caller, who gives it up with FreeLibraryAndExitThread.
  HMODULE release() { return std::exchange(module_, nullptr); }

  // Gives the reference up now, if one is held.
  void reset() {
    if (HMODULE module = release()) FreeLibrary(module);
  }

 private:
  explicit ModuleReference(HMODULE module) : module_(module) {}

  HMODULE module_ = nullptr;
};
