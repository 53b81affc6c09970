// The kernel driver's device control codes and reply records.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// CTL_CODE(0xFFDC, function, METHOD_BUFFERED, FILE_ANY_ACCESS).
constexpr DWORD asioControlCode(DWORD function) { return (0xFFDCu << 16) | (function << 2); }

constexpr DWORD IOCTL_ASIO_START = asioControlCode(0x800);
constexpr DWORD IOCTL_ASIO_STOP = asioControlCode(0x801);
constexpr DWORD IOCTL_ASIO_SET_EVENTS = asioControlCode(0x802);
constexpr DWORD IOCTL_ASIO_GET_BUFFER_SIZE = asioControlCode(0x805);
constexpr DWORD IOCTL_ASIO_GET_CHANNELS = asioControlCode(0x806);
constexpr DWORD IOCTL_ASIO_GET_SAMPLE_RATE = asioControlCode(0x808);
constexpr DWORD IOCTL_ASIO_GET_SHARED_MEMORY = asioControlCode(0x80C);
constexpr DWORD IOCTL_ASIO_GET_PID = asioControlCode(0x821);

static_assert(IOCTL_ASIO_START == 0xFFDC2000 && IOCTL_ASIO_STOP == 0xFFDC2004 &&
              IOCTL_ASIO_SET_EVENTS == 0xFFDC2008 && IOCTL_ASIO_GET_BUFFER_SIZE == 0xFFDC2014 &&
              IOCTL_ASIO_GET_CHANNELS == 0xFFDC2018 && IOCTL_ASIO_GET_SAMPLE_RATE == 0xFFDC2020 &&
              IOCTL_ASIO_GET_SHARED_MEMORY == 0xFFDC2030 && IOCTL_ASIO_GET_PID == 0xFFDC2084);

// Reply of IOCTL_ASIO_GET_SHARED_MEMORY: where the kernel driver mapped the two sample areas
// into this process. Addresses are 64-bit: a 64-bit process uses all their bits, a 32-bit one
// their low halves.
struct SharedMemoryInfo {
  uint64_t dataInShareMemPointer;
  uint64_t dataOutShareMemPointer;
  uint8_t unread[16];
};
static_assert(sizeof(SharedMemoryInfo) == 32 && offsetof(SharedMemoryInfo, unread) == 16);

// Reply of IOCTL_ASIO_GET_CHANNELS.
struct ChannelCounts {
  int32_t inputs;
  int32_t outputs;
};
static_assert(sizeof(ChannelCounts) == 8);

// Input of the registering IOCTL_ASIO_SET_EVENTS: the three notification events as 32-bit
// handle values of this process.
struct NotifyEventHandles {
  uint32_t events[3];
};
static_assert(sizeof(NotifyEventHandles) == 12);

// A handle as the 32-bit value that the record carries. Windows keeps the handles of a 64-bit
// process within 32 significant bits, so truncating loses nothing; the kernel driver gets the
// handle back by sign extension.
inline uint32_t handleOnWire(HANDLE handle) { return HandleToULong(handle); }
