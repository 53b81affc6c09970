#include <cpuid.h>
#include <x86intrin.h>

#include "streaming/processor_counter.h"

namespace {

// The invariant time-stamp counter flag: CPUID leaf 0x80000007, EDX bit 8.
constexpr unsigned kAdvancedPowerLeaf = 0x80000007;
constexpr unsigned kInvariantCounterBit = 1u << 8;

}  // namespace

namespace processor_counter {

bool isSteady() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid fails for a leaf above the processor's highest extended leaf.
  return __get_cpuid(kAdvancedPowerLeaf, &eax, &ebx, &ecx, &edx) && (edx & kInvariantCounterBit);
}

uint64_t read() { return __rdtsc(); }

uint64_t statedTicksPerSecond() { return 0; }

}  // namespace processor_counter
