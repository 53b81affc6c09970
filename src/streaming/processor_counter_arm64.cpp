#include "streaming/processor_counter.h"

// The architectural generic timer's virtual count, which Windows lets user mode read (as it
// reads it itself for the performance counter), at the rate the firmware states in CNTFRQ_EL0.
// It runs at that one rate in every power state and on every core.
namespace processor_counter {

bool isSteady() { return true; }

uint64_t read() {
  uint64_t count;
  // The barrier keeps the read from being taken ahead of the code before it.
  asm volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(count) : : "memory");
  return count;
}

uint64_t statedTicksPerSecond() {
  uint64_t frequency;
  asm volatile("mrs %0, cntfrq_el0" : "=r"(frequency));
  return frequency;
}

}  // namespace processor_counter
