// Owning types for Win32 handles. Each handle kind names its "no handle" value (NULL for events
// and threads, INVALID_HANDLE_VALUE for files and pipes) and the one call that closes it.
// A close that succeeds leaves GetLastError as it was, so a caller can still report the error
// that led to the close; a close that fails leaves its own reason there.
#pragma once

#include <windows.h>

#include <atomic>
#include <utility>

inline BOOL closeHandleKeepingLastError(HANDLE handle) {
  DWORD lastError = GetLastError();
  BOOL closed = CloseHandle(handle);
  if (closed) SetLastError(lastError);
  return closed;
}

// Events, threads, mutexes: CreateEvent and CreateThread fail with NULL.
struct KernelObjectTraits {
  static HANDLE none() { return nullptr; }
  static bool isHandle(HANDLE handle) { return handle != nullptr; }
  static BOOL close(HANDLE handle) { return closeHandleKeepingLastError(handle); }
};

// Files and pipes: CreateFile and CreateNamedPipe fail with INVALID_HANDLE_VALUE.
struct FileTraits {
  static HANDLE none() { return INVALID_HANDLE_VALUE; }
  static bool isHandle(HANDLE handle) { return handle != INVALID_HANDLE_VALUE; }
  static BOOL close(HANDLE handle) { return closeHandleKeepingLastError(handle); }
};

// True once the thread (or any waitable object) is signalled. A wait that fails counts as ended:
// no wait on this handle can succeed, so nobody could use it to see the end.
inline bool hasEnded(HANDLE thread) {
  switch (WaitForSingleObject(thread, 0)) {
    case WAIT_TIMEOUT:
      return false;
    case WAIT_OBJECT_0:
    default:
      return true;
  }
}

// A second handle to the same object, of the caller's own; null when there is none to be had.
inline HANDLE duplicateHandle(HANDLE handle) {
  HANDLE duplicate = nullptr;
  if (!handle || !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, 0,
                                  FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return duplicate;
}

// A handle with one owner, closed when the owner lets it go.
template <typename Traits>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return Traits::isHandle(handle_); }
  explicit operator bool() const { return valid(); }

  HANDLE release() { return std::exchange(handle_, Traits::none()); }

  // Closes the held handle, if any; the result is that of the close (TRUE when none was held).
  BOOL reset(HANDLE handle = Traits::none()) {
    HANDLE previous = std::exchange(handle_, handle);
    return Traits::isHandle(previous) ? Traits::close(previous) : TRUE;
  }

 private:
  HANDLE handle_ = Traits::none();
};

using UniqueEvent = UniqueHandle<KernelObjectTraits>;
using UniqueThread = UniqueHandle<KernelObjectTraits>;
using UniqueFile = UniqueHandle<FileTraits>;
using UniquePipe = UniqueHandle<FileTraits>;

// A handle slot that several threads read, and that any of them may empty. Whoever takes the
// handle out with the atomic exchange owns it, so it is closed exactly once; one still held when
// the slot goes (a driver object destroyed without a stop, whose stream it never owned) is closed
// with it.
template <typename Traits>
class SharedHandle {
 public:
  SharedHandle() = default;
  SharedHandle(const SharedHandle&) = delete;
  SharedHandle& operator=(const SharedHandle&) = delete;
  ~SharedHandle() { close(); }

  HANDLE get() const { return handle_.load(); }
  bool holds() const { return Traits::isHandle(handle_.load()); }

  // Stores a new handle; a handle still held is closed, since nobody else can take it now.
  void reset(HANDLE handle) {
    HANDLE previous = handle_.exchange(handle);
    if (Traits::isHandle(previous)) Traits::close(previous);
  }

  // Empties the slot and hands its handle to the caller.
  UniqueHandle<Traits> take() { return UniqueHandle<Traits>(handle_.exchange(Traits::none())); }

  // Empties the slot and closes the handle it held; TRUE when it held none.
  BOOL close() { return take().reset(); }

 private:
  std::atomic<HANDLE> handle_{Traits::none()};
};

using SharedEvent = SharedHandle<KernelObjectTraits>;
using SharedThread = SharedHandle<KernelObjectTraits>;
