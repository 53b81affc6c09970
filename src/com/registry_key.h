// The owning type for registry key handles: one owner, closed with RegCloseKey in one place.
// It takes a key only from a call that succeeded, since a failed open or create promises
// nothing about what it left in its out slot.
#pragma once

#include <windows.h>

#include <utility>

class UniqueRegistryKey {
 public:
  UniqueRegistryKey() = default;
  explicit UniqueRegistryKey(HKEY key) : key_(key) {}
  UniqueRegistryKey(const UniqueRegistryKey&) = delete;
  UniqueRegistryKey& operator=(const UniqueRegistryKey&) = delete;
  UniqueRegistryKey(UniqueRegistryKey&& other) noexcept : key_(other.release()) {}
  UniqueRegistryKey& operator=(UniqueRegistryKey&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~UniqueRegistryKey() { reset(); }

  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

  HKEY release() { return std::exchange(key_, nullptr); }

  void reset(HKEY key = nullptr) {
    HKEY previous = std::exchange(key_, key);
    if (previous) RegCloseKey(previous);
  }

 private:
  HKEY key_ = nullptr;
};
