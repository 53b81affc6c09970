#include "streaming/stream_owner.h"

#include <windows.h>

#include <atomic>

#include "common/srw_lock.h"

namespace {

std::atomic<AsioQuorvex*> streamingOwner{nullptr};

}  // namespace

// An SRW lock has no kernel object behind it: nothing to create, close or fail.
SrwLock streamControl;

bool takeStream(AsioQuorvex* driver) {
  AsioQuorvex* owner = nullptr;
  return streamingOwner.compare_exchange_strong(owner, driver) || owner == driver;
}

void releaseStream(AsioQuorvex* driver) {
  AsioQuorvex* owner = driver;
  streamingOwner.compare_exchange_strong(owner, nullptr);
}

bool mayEndStream(const AsioQuorvex* driver) {
  const AsioQuorvex* owner = streamingOwner;
  return !owner || owner == driver;
}

StreamControlScope::StreamControlScope() { streamControl.lock(); }

StreamControlScope::~StreamControlScope() { streamControl.unlock(); }
