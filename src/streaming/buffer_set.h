// BufferSet: the host's double buffers of one driver object, cut out of the kernel driver's two
// shared-memory areas, and the buffer size they were made for.
//
// Life: createBuffers lays them out, disposeBuffers (or the hardware stop) forgets them; nothing
// is allocated, the halves are addresses in the areas.
// Threads: create() and forget() run on host threads, and forget() also on the audio thread when
// the hardware stops; the lock keeps each whole against the other. frames() is read by the
// audio thread at every switch, without the lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/asio.h"
#include "common/srw_lock.h"
#include "common/thread_annotations.h"
#include "device/control_codes.h"

constexpr int kMaxChannels = 128;

class BufferSet {
 public:
  // Lays out the requested buffers in the areas `areas` names, zeroes them and writes their
  // addresses into the infos. ASE_OK; ASE_HWMalfunction for a channel outside the areas (what
  // was made is forgotten); ASE_NoMemory when an area is missing. The request's form (size,
  // infos) is the caller's to check first.
  ASIOError create(const SharedMemoryInfo& areas, ASIOBufferInfo* infos, long count, long frames);
  // Forgets every buffer, tracing "disposeBuffers." and any entry found incomplete.
  void forget();
  // True when a buffer was made for the hardware channel of that direction.
  bool hasBufferFor(bool isInput, long channel) const;
  // Frames per half of the latest create() (256 before the first).
  long frames() const { return bufferFrames.load(std::memory_order_relaxed); }

 private:
  // Its stream takes its own lock first (HostStream::buffersChange_, stated there).
  friend class HostStream;

  // The host's buffers of one direction, in the order create() made them.
  struct DirectionBuffers {
    void* buffers[kMaxChannels][2] = {};    // the two halves of each created buffer
    int32_t channelMap[kMaxChannels] = {};  // the hardware channel of each created buffer
    int32_t activeCount = 0;                // valid entries of buffers and channelMap
  };

  DirectionBuffers& of(bool isInput) REQUIRES(lock_) { return isInput ? input : output; }
  void forgetLocked() REQUIRES(lock_);

  mutable SrwLock lock_;                      // create() against forget() and queries
  DirectionBuffers input GUARDED_BY(lock_);   // buffers in the input area
  DirectionBuffers output GUARDED_BY(lock_);  // buffers in the output area
  SharedMemoryInfo sharedMemoryInfo GUARDED_BY(lock_) = {};  // the latest reply, kept whole
  std::atomic<long> bufferFrames{256};                       // frames per half
};
