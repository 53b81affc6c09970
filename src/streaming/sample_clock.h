// SampleClock: the stream's sample position, the time stamp of the latest buffer switch and the
// half it handed the host, published together so that a reader on any thread gets one switch's
// values, whole.
//
// Life: one per driver object's stream; restart() zeroes it at every start.
// Threads: advance() runs on the audio thread at every buffer switch and takes no lock, allocates
// nothing and makes no system call besides the clock read; restart() runs on the host thread of
// start; read() on any thread (hosts read the position from their window threads). The position
// and the stamp are written under a sequence counter: a reader that ran beside a write reads
// again, and restart() waits out a switch's write in progress (a few stores).
//
// Beside the clock, the arithmetic it and the time-info record use: 64-bit positions and stamps as
// the hi/lo halves of the ASIO records, and the time code.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "common/asio.h"
#include "streaming/position_sequence.h"

// A frame count held in a double (whole, non-negative, below 2^53) as hi = frames / 2^32 and
// lo = frames mod 2^32.
ASIOSamples samplesOf(double frames);

// The time stamp, in nanoseconds split the same way, of a millisecond reading of the multimedia
// timer.
ASIOTimeStamp timeStampOfMilliseconds(DWORD milliseconds);

// The time code: 600 seconds' worth of samples at `sampleRate` ahead of the position, within
// its low 32 bits; the high half is always 0.
ASIOSamples timeCodeSamplesOf(double sampleRate, const ASIOSamples& samplePosition);

class SampleClock {
 public:
  // start: position and stamp 0, half 0, no half lost.
  void restart();

  // A buffer switch for `half`: stamps the time and moves the position on by one half of
  // `frames`, and by as many more as the hardware finished unseen (`lostHalves`), so that the
  // position keeps counting the hardware's halves; the first switch after restart() counts none.
  // False when restart() is zeroing the clock at this moment: its zeros are what the host is to
  // read, and the switch writes nothing.
  bool advance(long half, long frames, uint32_t lostHalves);

  // The position and the stamp of the latest switch (zero before the first).
  void read(ASIOSamples* position, ASIOTimeStamp* stamp) const;

  // The half of the latest switch (0 before the first).
  long currentHalf() const { return currentHalf_.load(std::memory_order_relaxed); }
  // True until the first switch after restart().
  bool atStart() const { return switches_.load(std::memory_order_relaxed) == 0; }
  // Halves the hardware finished that no switch handed over, since the object was made.
  uint32_t lostHalves() const { return lostHalves_.load(std::memory_order_relaxed); }

 private:
  PositionSequence positionSequence;      // guards samplePosition with the stamp's halves
  std::atomic<double> samplePosition{0};  // frames since start
  std::atomic<unsigned long> stampHi{0};  // the latest switch's time in nanoseconds, high half
  std::atomic<unsigned long> stampLo{0};  // and low half
  std::atomic<long> currentHalf_{0};      // the latest switch's half
  std::atomic<uint32_t> switches_{0};     // switches since restart, for atStart()
  std::atomic<uint32_t> lostHalves_{0};   // halves never handed over, counted for hosts' tools
};
