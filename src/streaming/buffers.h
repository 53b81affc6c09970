// Buffer bookkeeping shared with the panel link.
#pragma once

#include <atomic>

// Buffer size in frames of the latest createBuffers in the process; 0 before the first.
extern std::atomic<long> currentBufferFrames;
