#include "device/device_discovery.h"

// strsafe.h marks the C library's unbounded string functions deprecated, which libc++'s
// <cstdio> (the ARM64 build's) then names: only the bounded copy is used here.
#define STRSAFE_NO_DEPRECATE
#include <strsafe.h>

#include <cstdlib>
#include <cstring>

#include "common/trace.h"
#include "device/kernel_seam.h"

const GUID DeviceInterfaceGuid = {0x6EB9AB90,
                                  0xB331,
                                  0x4508,
                                  {0xB9, 0x03, 0x48, 0xAA, 0xA2, 0x6E, 0xA4, 0xF1}};

namespace {

constexpr unsigned kDevicePathCapacity = 256;

}  // namespace

int findDeviceInterfacePath(const GUID* interfaceClass, char* path, unsigned capacity) {
  GUID classGuid = *interfaceClass;
  ULONG length = 0;
  CONFIGRET result = kernel::getInterfaceListSize(&length, &classGuid, nullptr,
                                                  CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
  if (result != CR_SUCCESS) {
    consoleMessage("Error 0x%x retrieving device interface list size.\n",
                   static_cast<unsigned>(result));
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  if (length <= 1) {
    consoleMessage("Error: No active device interfaces found.\n Is the sample driver loaded?");
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return 0;
  }

  char* list = static_cast<char*>(calloc(length, sizeof(char)));
  if (!list) {
    consoleMessage("Error allocating memory for device interface list.\n");
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }

  result = kernel::getInterfaceList(&classGuid, nullptr, list, length,
                                    CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
  if (result != CR_SUCCESS) {
    consoleMessage("Error 0x%x retrieving device interface list.\n", static_cast<unsigned>(result));
    free(list);
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }

  // The list is a run of zero-terminated strings ended by an empty one; a string after the
  // first means a second interface. Never look past the list's own length.
  size_t firstLength = strnlen(list, length);
  if (firstLength + 1 < length && list[firstLength + 1] != '\0') {
    consoleMessage(
        "Warning: More than one device interface instance found. \n"
        "Selecting first matching device.\n\n");
  }

  HRESULT copied = StringCchCopyA(path, capacity, list);
  if (FAILED(copied)) {
    consoleMessage("Error: StringCchCopy failed with HRESULT 0x%x", static_cast<unsigned>(copied));
    free(list);
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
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

  consoleMessage("DeviceName = (%s)\n", path);

  DWORD flags = synchronous ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL;
  HANDLE device =
      kernel::createFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, flags, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    consoleMessage("Failed to open the device, error - %d", static_cast<int>(GetLastError()));
    return INVALID_HANDLE_VALUE;
  }

  consoleMessage("Opened the device successfully.\n");
  return device;
}
