#include "common/host_callbacks.h"

#include <new>

namespace {

// A waiting handBack looks again at least this often, whatever it was woken for.
constexpr DWORD kRecheckMs = 10;

}  // namespace

HostCallbacks* HostCallbacks::create() {
  HostCallbacks* created = new (std::nothrow) HostCallbacks;
  if (!created) return nullptr;
  created->left_.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  if (!created->left_) {
    delete created;
    return nullptr;
  }
  return created;
}

void HostCallbacks::release() {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool HostCallbacks::set(ASIOCallbacks* callbacks) {
  if (closed_.load()) return false;
  hostCallbacks.store(callbacks);
  // A closeForGood() that ran beside the store wins.
  if (closed_.load()) hostCallbacks.store(nullptr);
  return !closed_.load();
}

void HostCallbacks::closeForGood(DWORD boundMs) {
  closed_.store(true);
  handBack(boundMs, Awaiting::readers);
}

int HostCallbacks::enter(DWORD thread) {
  for (int slot = 0; slot < kSlots; ++slot) {
    DWORD free = 0;
    // Sequentially consistent with handBack's clear: either this call sees the record cleared,
    // or handBack sees the slot taken and waits for it.
    if (insideThreads_[slot].compare_exchange_strong(free, thread)) return slot;
  }
  return -1;
}

void HostCallbacks::leave(int slot) {
  inHost_[slot].store(false);
  insideThreads_[slot].store(0);
  if (waiters_.load() > 0) SetEvent(left_.get());
}

bool HostCallbacks::callLeftOnOtherThread(Awaiting awaiting) const {
  const DWORD self = GetCurrentThreadId();
  for (int slot = 0; slot < kSlots; ++slot) {
    const DWORD thread = insideThreads_[slot].load();
    if (thread == 0 || thread == self) continue;
    if (awaiting == Awaiting::everyCall || !inHost_[slot].load()) return true;
  }
  return false;
}

bool HostCallbacks::inHost(DWORD threadId) const {
  for (int slot = 0; slot < kSlots; ++slot) {
    if (insideThreads_[slot].load() == threadId && inHost_[slot].load()) return true;
  }
  return false;
}

HostCallbacks::Returned HostCallbacks::handBackForLastCall() {
  Returned returned;
  returned.handedBack = true;
  returned.record = hostCallbacks.exchange(nullptr);
  returned.handBacks = handBacks_.fetch_add(1) + 1;
  return returned;
}

bool HostCallbacks::handBack(DWORD boundMs, Awaiting awaiting) {
  hostCallbacks.store(nullptr);
  // Before the slots are looked at: a last call that enters the gate after this sees it.
  handBacks_.fetch_add(1);
  if (!callLeftOnOtherThread(awaiting)) return true;
  waiters_.fetch_add(1);
  const DWORD begin = GetTickCount();
  bool outside = false;
  for (;;) {
    if (!callLeftOnOtherThread(awaiting)) {
      outside = true;
      break;
    }
    const DWORD waited = GetTickCount() - begin;
    if (waited >= boundMs) break;
    const DWORD remaining = boundMs - waited;
    // Woken by a leave, or timed out to look again: either way the slots tell.
    switch (WaitForSingleObject(left_.get(), remaining < kRecheckMs ? remaining : kRecheckMs)) {
      case WAIT_OBJECT_0:
      case WAIT_TIMEOUT:
        continue;
      default:
        // A wait that fails cannot be retried with success; the bound is all that is left.
        Sleep(1);
        continue;
    }
  }
  waiters_.fetch_sub(1);
  return outside;
}

HostCallbacks::Call::Call(HostCallbacks& owner, DWORD thread)
    : owner_(owner), slot_(owner.enter(thread)) {
  if (slot_ < 0) return;
  callbacks_ = owner_.hostCallbacks.load();
  if (!callbacks_) {
    owner_.leave(slot_);
    slot_ = -1;
  }
}

HostCallbacks::Call::Call(HostCallbacks& owner, const Returned& returned, DWORD thread)
    : owner_(owner), slot_(owner.enter(thread)) {
  if (slot_ < 0) return;
  if (!returned.handedBack) {
    callbacks_ = owner_.hostCallbacks.load();
  } else if (owner_.handBacks_.load() == returned.handBacks) {
    // Sequentially consistent with handBack's count: either this call sees a later hand-back, or
    // that hand-back sees the slot taken and waits for it.
    callbacks_ = returned.record;
  }
  if (!callbacks_) {
    owner_.leave(slot_);
    slot_ = -1;
  }
}

HostCallbacks::Call::~Call() {
  if (slot_ >= 0) owner_.leave(slot_);
}

void HostCallbacks::Call::enterHost() {
  owner_.inHost_[slot_].store(true);
  // A hand-back waiting for the record's readers need not wait for this call any more.
  if (owner_.waiters_.load() > 0) SetEvent(owner_.left_.get());
}

void HostCallbacks::Call::bufferSwitch(long half) {
  if (!callbacks_) return;
  auto* call = callbacks_->bufferSwitch;
  enterHost();
  call(half, ASIOTrue);
}

ASIOTime* HostCallbacks::Call::bufferSwitchTimeInfo(ASIOTime* record, long half) {
  if (!callbacks_) return nullptr;
  auto* call = callbacks_->bufferSwitchTimeInfo;
  enterHost();
  return call(record, half, ASIOTrue);
}

long HostCallbacks::Call::asioMessage(long selector, long value, void* message, double* opt) {
  if (!callbacks_ || !callbacks_->asioMessage) return 0;
  auto* call = callbacks_->asioMessage;
  enterHost();
  return call(selector, value, message, opt);
}

void HostCallbacks::Call::sampleRateDidChange(ASIOSampleRate rate) {
  if (!callbacks_ || !callbacks_->sampleRateDidChange) return;
  auto* call = callbacks_->sampleRateDidChange;
  enterHost();
  call(rate);
}
