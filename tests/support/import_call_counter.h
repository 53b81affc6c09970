// Counts the calls that one thread makes through the test executable's import table. The
// driver's code is linked into the executable, so every call it makes to a system DLL (an
// allocation, a trace, a wait, a clock read) passes through that table; a thread whose count
// stays empty made none.
//
// Each imported function's slot is pointed at a small thunk that, on the watched thread only,
// counts the call and then jumps to the function. Data imports are left alone. Code may keep an
// import's address in a register across a loop, so a thread to be watched is best started after
// the counter is in place.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

class ImportCallCounter {
 public:
  ImportCallCounter();
  ~ImportCallCounter();
  ImportCallCounter(const ImportCallCounter&) = delete;
  ImportCallCounter& operator=(const ImportCallCounter&) = delete;

  // Counts calls made on this thread from now on; 0 counts none. A plain store: the audio thread
  // may call it inside a callback without an import call of its own.
  void watch(DWORD threadId);
  // The counted calls, as "DLL!function" (the DLL's name in capitals) and count, for every
  // function called at least once.
  std::map<std::string, long> calls() const;
  // How many imported functions carry a counting thunk.
  int patchedCount() const { return static_cast<int>(slots_.size()); }

 private:
  struct Slot {
    void** address;
    void* original;
    std::string name;
  };
  std::vector<Slot> slots_;
  unsigned char* thunks_ = nullptr;
};

// The calling thread's identifier, read from its thread environment block without an import
// call, so code under an ImportCallCounter can name its thread without being counted.
DWORD currentThreadIdWithoutImport();
