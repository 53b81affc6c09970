// HostCallbacks: the host's ASIOCallbacks record of one driver object, and the gate that every
// call through it passes.
//
// Life: made with its driver object, and shared with the driver's threads by reference count:
// the driver object holds one reference, the audio thread one while it serves the object's
// stream, a pipe thread one while it calls the host for the object. A thread that is inside a
// host callback when the host releases the driver object (on another thread, or inside the call)
// returns into memory that is still there, and the last holder frees it.
//
// Threads: createBuffers sets the callbacks on a host thread; the audio thread, the pipe thread
// and host threads (setSampleRate, createBuffers) call through them; disposeBuffers, the hardware
// stop and the destructor hand them back. Every call through the callbacks is a Call: it enters
// the gate, which fails once the callbacks are handed back, and leaves it when the host returns.
// handBack() closes the gate and returns once no other thread is inside it (or, for the
// destructor, once none can still read the record), or after its bound: after handBack() has
// returned, no call through the released record begins.
//
// Entering and leaving take no lock, allocate nothing and make no system call unless a handBack
// waits; the audio thread enters at every buffer switch.
#pragma once

#include <windows.h>

#include <atomic>

#include "common/asio.h"
#include "common/handles.h"

// How long a hand-back waits for a call through the callbacks on another thread: a call that
// the host holds longer is left to return on its own, into memory that stays until it has.
constexpr DWORD kCallbackReturnWaitMs = 1000;

class HostCallbacks {
 public:
  // What handBackForLastCall returned: the record handed back, for one last call, and the count
  // of hand-backs it made. Not handed back: the last call goes through the record as it stands.
  struct Returned {
    bool handedBack = false;
    const ASIOCallbacks* record = nullptr;
    uint32_t handBacks = 0;
  };

  // A call through the callbacks, on the calling thread. Nothing is called when the host has
  // no record set (or handed it back): callbacks() is null then, and each call below does
  // nothing and answers 0.
  class Call {
   public:
    // `thread` is the caller's own identifier; the audio thread passes the one it keeps, so that
    // a buffer switch makes no call for it.
    explicit Call(HostCallbacks& owner, DWORD thread = GetCurrentThreadId());
    // The last call through a record that handBackForLastCall returned: made unless another
    // hand-back (disposeBuffers, the destructor) came since, which then waits for this call.
    Call(HostCallbacks& owner, const Returned& returned, DWORD thread = GetCurrentThreadId());
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    const ASIOCallbacks* callbacks() const { return callbacks_; }

    void bufferSwitch(long half);
    ASIOTime* bufferSwitchTimeInfo(ASIOTime* record, long half);
    long asioMessage(long selector, long value, void* message, double* opt);
    void sampleRateDidChange(ASIOSampleRate rate);

   private:
    // Marks the call as inside the host: from here on it reads nothing of the record, so a
    // hand-back need not wait for it.
    void enterHost();

    HostCallbacks& owner_;
    int slot_ = -1;                             // the gate slot this call holds; -1: none
    const ASIOCallbacks* callbacks_ = nullptr;  // what the call may use; null: nothing
  };

  // With one reference, the caller's; null when memory or the wake-up event cannot be had.
  static HostCallbacks* create();

  void addRef() { references_.fetch_add(1, std::memory_order_relaxed); }
  void release();

  // createBuffers: the record the host's calls go through from now on. False, and nothing
  // changes, once closeForGood() was called.
  bool set(ASIOCallbacks* callbacks);
  bool held() const { return hostCallbacks.load() != nullptr; }

  // Which calls on other threads a hand-back waits for.
  enum class Awaiting {
    // Those that may still read the record: entered, and not yet inside the host.
    readers,
    // Every one, those inside the host included: the host may free what its callbacks use
    // once disposeBuffers has returned.
    everyCall,
  };
  // Clears the record and returns once no call on another thread is left of those `awaiting`
  // names, or after `boundMs`. A call on the calling thread itself (the host handing back from
  // inside a callback) is never waited for. True when nothing is left to wait for.
  bool handBack(DWORD boundMs, Awaiting awaiting);
  // The hardware stop, on the audio thread: the record is handed back at once (no call on
  // another thread is waited for: none can begin through it any more), and returned for the one
  // last call that tells the host.
  Returned handBackForLastCall();
  // The destructor: the record is handed back and no other is taken from now on. Only the calls
  // that may still read the record are waited for: one inside the host may be waiting for the
  // very thread that releases the object.
  void closeForGood(DWORD boundMs);

  // True while a call on `threadId` is inside the host.
  bool inHost(DWORD threadId) const;

 private:
  // Calls inside the gate at once: the audio thread, the pipe thread and host threads, with a
  // nested call each (createBuffers inside a reset request asks the host about time info).
  static constexpr int kSlots = 8;

  HostCallbacks() = default;
  ~HostCallbacks() = default;

  int enter(DWORD thread);
  void leave(int slot);
  // True while a call on another thread is left of those `awaiting` names.
  bool callLeftOnOtherThread(Awaiting awaiting) const;

  std::atomic<ASIOCallbacks*> hostCallbacks{nullptr};  // the host's record; null: none
  std::atomic<DWORD> insideThreads_[kSlots] = {};      // thread in each slot's call; 0: free
  std::atomic<bool> inHost_[kSlots] = {};              // that call has entered the host
  std::atomic<bool> closed_{false};                    // closeForGood() was called
  std::atomic<uint32_t> handBacks_{0};                 // hand-backs so far
  std::atomic<long> waiters_{0};                       // handBack calls waiting for a leave
  UniqueEvent left_;                                   // set by a leave while someone waits
  std::atomic<long> references_{1};                    // holders; the last frees the object
};
