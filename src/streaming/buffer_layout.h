// How the kernel driver's input and output areas are cut into the host's double buffers. Both
// areas share one layout: with N frames per half, hardware channel ch owns the 8 x N bytes that
// begin 8 x N x ch bytes into the area, half 0 first, then half 1; a half holds N 32-bit
// samples. Channels sit by number, whichever of them a host asks for.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kBytesPerSample = 4;        // ASIOSTInt32LSB
constexpr uint32_t kSharedAreaChannels = 128;  // hardware channels 0-127
constexpr uint32_t kMaxBufferFrames = 2048;    // the largest buffer size offered to hosts

// Bytes of one half, and of one channel's two halves, at `frames` frames.
constexpr size_t halfBytes(uint32_t frames) { return size_t{kBytesPerSample} * frames; }
constexpr size_t channelBytes(uint32_t frames) { return 2 * halfBytes(frames); }

// What each area must hold: every channel at the largest buffer size (2 MiB).
constexpr size_t kSharedAreaBytes = kSharedAreaChannels * channelBytes(kMaxBufferFrames);

// Offset of half `half` (0 or 1) of channel `channel` from the start of its area.
constexpr size_t bufferHalfOffset(uint32_t channel, uint32_t frames, uint32_t half) {
  return channelBytes(frames) * channel + halfBytes(frames) * half;
}

static_assert(kSharedAreaBytes == 2 * 1024 * 1024);
