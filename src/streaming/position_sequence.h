// A sequence counter around the sample position and the time stamp of the latest buffer switch,
// so that a reader on any thread gets the pair of one switch, whole: the counter is odd while the
// pair is written, and a reader that saw it odd, or changed, reads again. No lock: the audio
// thread's write never waits.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

class PositionSequence {
 public:
  // The buffer switch's write, on the audio thread. False, and nothing is to be written, while
  // start is setting the pair to zero: that start's zeros are what the host is to read.
  bool tryBeginWrite() {
    uint32_t even = sequence_.load();
    return even % 2 == 0 && sequence_.compare_exchange_strong(even, even + 1);
  }

  // start's write, on a host thread: waits out a switch's write in progress, a few stores.
  void beginWrite() {
    for (;;) {
      uint32_t even = sequence_.load();
      if (even % 2 == 0 && sequence_.compare_exchange_weak(even, even + 1)) return;
      YieldProcessor();
    }
  }

  void endWrite() { sequence_.fetch_add(1); }

  // Runs `read` until it ran beside no write. A writer held off the processor mid-write is given
  // the processor after a short spin.
  template <typename Read>
  void read(Read read) const {
    for (unsigned attempt = 0;; ++attempt) {
      const uint32_t before = sequence_.load();
      if (before % 2 == 0) {
        read();
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence_.load() == before) return;
      }
      if (attempt < kSpins) {
        YieldProcessor();
      } else {
        Sleep(0);
      }
    }
  }

 private:
  static constexpr unsigned kSpins = 64;
  std::atomic<uint32_t> sequence_{0};
};
