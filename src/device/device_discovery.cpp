#include "device/device_discovery.h"

// strsafe.h marks the C library's unbounded string functions deprecated, which libc++'s
// <cstdio> (the ARM64 build's) then names: only the bounded copy is used here.
#define STRSAFE_NO_DEPRECATE
#include <strsafe.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/kernel_seam.h"

const GUID DeviceInterfaceGuid = {0x6EB9AB90,
                                  0xB331,
                                  0x4508,
                                  {0xB9, 0x03, 0x48, 0xAA, 0xA2, 0x6E, 0xA4, 0xF1}};

namespace {

constexpr unsigned kDevicePathCapacity = 256;

// Discovery reports on standard output; flushing keeps its lines in order with the trace.
void printDeviceMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printDeviceMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

}  // namespace

int findDeviceInterfacePath(const GUID* interfaceClass, char* path, unsigned capacity) {
  GUID classGuid = *interfaceClass;
  ULONG length = 0;
  CONFIGRET result = kernel::getInterfaceListSize(&length, &classGuid, nullptr,
                                                  CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
  if (result != CR_SUCCESS) {
    printDeviceMessage("Error 0x%x retrieving device interface list size.\n",
                       static_cast<unsigned>(result));
    return 0;
  }
  if (length <= 1) {
    printDeviceMessage("Error: No active device interfaces found.\n Is the sample driver loaded?");
    return 0;
  }

  char* list = static_cast<char*>(calloc(length, sizeof(char)));
  if (!list) {
    printDeviceMessage("Error allocating memory for device interface list.\n");
    return 0;
  }

  result = kernel::getInterfaceList(&classGuid, nullptr, list, length,
                                    CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
  if (result != CR_SUCCESS) {
    printDeviceMessage("Error 0x%x retrieving device interface list.\n",
                       static_cast<unsigned>(result));
    free(list);
    return 0;
  }

  // The list is a run of zero-terminated strings ended by an empty one; a string after the
  // first means a second interface. Never look past the list's own length.
  size_t firstLength = strnlen(list, length);
  if (firstLength + 1 < length && list[firstLength + 1] != '\0') {
    printDeviceMessage(
        "Warning: More than one device interface instance found. \n"
        "Selecting first matching device.\n\n");
  }

  HRESULT copied = StringCchCopyA(path, capacity, list);
  if (FAILED(copied)) {
    printDeviceMessage("Error: StringCchCopy failed with HRESULT 0x%x",
                       static_cast<unsigned>(copied));
    free(list);
    return 0;
  }

  free(list);
  return 1;
}

HANDLE openKernelDevice(int synchronous) {
  char path[kDevicePathCapacity];
  if (!findDeviceInterfacePath(&DeviceInterfaceGuid, path, kDevicePathCapacity)) {
    return INVALID_HANDLE_VALUE;
  }

  printDeviceMessage("DeviceName = (%s)\n", path);

  DWORD flags = synchronous ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL;
  HANDLE device =
      kernel::createFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, flags, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    printDeviceMessage("Failed to open the device, error - %d", static_cast<int>(GetLastError()));
    return INVALID_HANDLE_VALUE;
  }

  printDeviceMessage("Opened the device successfully.\n");
  return device;
}
