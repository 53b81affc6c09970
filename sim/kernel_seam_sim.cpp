// Binds the driver's kernel seam to the simulated kernel driver.
#include "device/kernel_seam.h"
#include "sim/simulated_kernel_driver.h"

namespace kernel {

// The device-instance filter is dropped, so the size covers the simulated paths whatever device
// was asked for. Like its neighbours, this function keeps no state: the process-wide driver
// object, created on first use, does the locking and counting.
CONFIGRET getInterfaceListSize(PULONG length, LPGUID interfaceClass, DEVINSTID_A, ULONG flags) {
  return sim::SimulatedKernelDriver::instance().getInterfaceListSize(length, interfaceClass, flags);
}

CONFIGRET getInterfaceList(LPGUID interfaceClass,
                           DEVINSTID_A,
                           PZZSTR buffer,
                           ULONG length,
                           ULONG flags) {
  return sim::SimulatedKernelDriver::instance().getInterfaceList(interfaceClass, buffer, length,
                                                                 flags);
}

// The security attributes and the template handle go no further. The handle returned is a real
// event object, so it must go back through closeDevice, which also takes it out of the driver's
// table.
HANDLE createFile(LPCSTR path,
                  DWORD access,
                  DWORD shareMode,
                  LPSECURITY_ATTRIBUTES,
                  DWORD disposition,
                  DWORD flagsAndAttributes,
                  HANDLE) {
  return sim::SimulatedKernelDriver::instance().createFile(path, access, shareMode, disposition,
                                                           flagsAndAttributes);
}

// Runs on the caller's thread and returns with the answer; overlapped is passed on but plays no
// part in it.
BOOL deviceIoControl(HANDLE device,
                     DWORD code,
                     LPVOID input,
                     DWORD inputSize,
                     LPVOID output,
                     DWORD outputSize,
                     LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped) {
  return sim::SimulatedKernelDriver::instance().deviceIoControl(
      device, code, input, inputSize, output, outputSize, bytesReturned, overlapped);
}

BOOL closeDevice(HANDLE device) {
  return sim::SimulatedKernelDriver::instance().closeDevice(device);
}

}  // namespace kernel
