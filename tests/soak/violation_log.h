// The faults a soak run finds, collected from every thread (host threads, the driver's audio and
// pipe threads inside the host's callbacks). The first few are also printed at once on the
// standard error stream, with the run's seed, so a run that later crashes or hangs still shows
// them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/srw_lock.h"

class ViolationLog {
 public:
  // `echo`: print the first faults on the standard error stream as they are found.
  explicit ViolationLog(uint32_t seed, bool echo = true) : seed_(seed), echo_(echo) {}

  void add(const std::string& text);
  void addf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  int count() const;
  // The first messages, in the order found.
  std::vector<std::string> messages() const;
  // All of them, joined with the seed, ready for a test failure.
  std::string report() const;

  uint32_t seed() const { return seed_; }

 private:
  static constexpr size_t kKept = 40;
  static constexpr int kPrinted = 10;

  const uint32_t seed_;
  const bool echo_;
  mutable SrwLock mutex_;
  std::vector<std::string> messages_;
  int count_ = 0;
};
