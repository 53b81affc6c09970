// The owning type for registry key handles: one owner, closed with RegCloseKey in one place.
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

  // Closes the held key and hands out the slot for a call that opens or creates one.
  HKEY* put() {
    reset();
    return &key_;
  }

  HKEY release() { return std::exchange(key_, nullptr); }

  void reset(HKEY key = nullptr) {
    HKEY previous = std::exchange(key_, key);
    if (previous) RegCloseKey(previous);
  }

 private:
  HKEY key_ = nullptr;
};
