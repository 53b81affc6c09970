// The performance counter, the one clock every figure of the benchmark is read from.
#pragma once

#include <windows.h>

#include <cstdint>

namespace bench {

inline int64_t qpcNow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

inline int64_t qpcFrequency() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  return frequency;
}

inline double ticksToMicroseconds(int64_t ticks) {
  return static_cast<double>(ticks) * 1e6 / static_cast<double>(qpcFrequency());
}
inline double ticksToMilliseconds(int64_t ticks) { return ticksToMicroseconds(ticks) / 1e3; }
inline double ticksToNanoseconds(int64_t ticks) { return ticksToMicroseconds(ticks) * 1e3; }

}  // namespace bench
