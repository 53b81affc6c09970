// One wrapper per device control code, so that each request's buffers are declared in one
// place. Each returns the DeviceIoControl result; on failure GetLastError holds the reason.
#pragma once

#include <windows.h>

#include <cstdint>

#include "device/control_codes.h"

bool requestStart(HANDLE device);
bool requestStop(HANDLE device);
bool requestRegisterEvents(HANDLE device, const HANDLE (&events)[3]);
bool requestClearEvents(HANDLE device);
bool requestBufferSize(HANDLE device, uint32_t* preferredFrames);
bool requestChannels(HANDLE device, ChannelCounts* counts, DWORD* bytesReturned);
bool requestSampleRate(HANDLE device, uint32_t* rate);
bool requestSharedMemory(HANDLE device, SharedMemoryInfo* info);
bool requestPid(HANDLE device, uint32_t* pid);
