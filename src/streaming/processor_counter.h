// The processor's own counter, read in user mode in one instruction, without a system call: the
// tick clock's preferred source. One file per instruction set implements it:
// processor_counter_x86_family.cpp (x86 and x64: the time-stamp counter) and
// processor_counter_arm64.cpp (the architectural virtual counter, CNTVCT_EL0).
// Plain functions of the processor, callable from any thread; none takes a lock.
#pragma once

#include <cstdint>

namespace processor_counter {

// Whether the counter runs at one rate in every power state and on every core, so that spans
// read from it are true: the time-stamp counter only where the processor declares it invariant;
// the architectural counter always.
bool isSteady();

uint64_t read();

// The counter's rate where the processor states it (CNTFRQ_EL0), else 0: the time-stamp
// counter's is measured against the performance counter.
uint64_t statedTicksPerSecond();

}  // namespace processor_counter
