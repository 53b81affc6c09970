/*
 * Turns each request into one DeviceIoControl call through the kernel seam. The wrappers all end
 * in sendControl, the single-number queries by way of requestWord. The device must be open for
 * synchronous access, since no OVERLAPPED is passed.
 */
#include "device/device_requests.h"

#include "device/kernel_seam.h"

namespace {

bool sendControl(HANDLE device,
                 DWORD code,
                 void* input,
                 DWORD inputSize,
                 void* output,
                 DWORD outputSize,
                 DWORD* bytesReturned = nullptr) {
  // Without an OVERLAPPED the call must have somewhere to store the byte count, so a local takes
  // it even when the caller wants none.
  DWORD returned = 0;
  BOOL ok = kernel::deviceIoControl(device, code, input, inputSize, output, outputSize, &returned,
                                    nullptr);
  if (bytesReturned) *bytesReturned = returned;
  return ok != FALSE;
}

// A 4-byte value that the sender zeroes before asking.
bool requestWord(HANDLE device, DWORD code, uint32_t* value) {
  *value = 0;
  // The reply's size is not handed back: a request that succeeds without writing a value reads as
  // 0.
  return sendControl(device, code, nullptr, 0, value, sizeof(*value));
}

}  // namespace

bool requestStart(HANDLE device) {
  return sendControl(device, IOCTL_ASIO_START, nullptr, 0, nullptr, 0);
}

bool requestStop(HANDLE device) {
  return sendControl(device, IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0);
}

bool requestRegisterEvents(HANDLE device, const HANDLE (&events)[3]) {
  NotifyEventHandles input;
  for (int i = 0; i < 3; ++i) input.events[i] = handleOnWire(events[i]);
  uint8_t output = 1;
  return sendControl(device, IOCTL_ASIO_SET_EVENTS, &input, sizeof(input), &output, sizeof(output));
}

// Shares its control code with requestRegisterEvents; what sets it apart is that it sends no input
// record.
bool requestClearEvents(HANDLE device) {
  uint8_t output = 0;
  return sendControl(device, IOCTL_ASIO_SET_EVENTS, nullptr, 0, &output, sizeof(output));
}

bool requestBufferSize(HANDLE device, uint32_t* preferredFrames) {
  return requestWord(device, IOCTL_ASIO_GET_BUFFER_SIZE, preferredFrames);
}

// The byte count lets the caller tell a full 8-byte reply from a short one, whose missing part
// stays 0.
bool requestChannels(HANDLE device, ChannelCounts* counts, DWORD* bytesReturned) {
  *counts = ChannelCounts{};
  return sendControl(device, IOCTL_ASIO_GET_CHANNELS, nullptr, 0, counts, sizeof(*counts),
                     bytesReturned);
}

bool requestSampleRate(HANDLE device, uint32_t* rate) {
  return requestWord(device, IOCTL_ASIO_GET_SAMPLE_RATE, rate);
}

// Unlike the other queries, this one does not clear the record, so the caller does it first, as
// createBuffers does.
bool requestSharedMemory(HANDLE device, SharedMemoryInfo* info) {
  return sendControl(device, IOCTL_ASIO_GET_SHARED_MEMORY, nullptr, 0, info, sizeof(*info));
}

bool requestPid(HANDLE device, uint32_t* pid) {
  return requestWord(device, IOCTL_ASIO_GET_PID, pid);
}
