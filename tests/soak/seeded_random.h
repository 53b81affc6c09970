// The soak suite's only source of chance: a 32-bit Mersenne Twister with a known seed, and draws
// that depend on nothing but its output, so one seed gives the same sequence of operations,
// arguments and faults on every machine. (The interleaving of the threads is the scheduler's, so
// a repeated run repeats what each thread does, not the exact order in which they meet.)
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>

class SeededRandom {
 public:
  explicit SeededRandom(uint32_t seed) : engine_(seed) {}

  uint32_t next() { return static_cast<uint32_t>(engine_()); }

  // Uniform in [0, bound); bound > 0.
  uint32_t below(uint32_t bound) {
    // Rejection keeps the draw uniform and independent of the library's distributions.
    uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    uint32_t value;
    do {
      value = next();
    } while (value >= limit);
    return value % bound;
  }

  // Uniform in [low, high].
  int32_t between(int32_t low, int32_t high) {
    return static_cast<int32_t>(static_cast<int64_t>(low) +
                                below(static_cast<uint32_t>(static_cast<int64_t>(high) - low + 1)));
  }

  // True with the given chance in a thousand.
  bool perMille(uint32_t chance) { return below(1000) < chance; }

  template <typename T>
  T pick(std::initializer_list<T> choices) {
    return choices.begin()[below(static_cast<uint32_t>(choices.size()))];
  }

  // A seed for a derived source (one per thread), so threads do not share an engine.
  uint32_t derive() { return next() ^ 0x9E3779B9u; }

 private:
  std::mt19937 engine_;
};
