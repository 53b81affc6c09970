/*
 * Reopening closes the held handle before it opens a new one, so a failed reopen leaves the link
 * empty.
 */
#include "device/device_link.h"

#include "device/device_discovery.h"

UniqueDevice openDevice() { return UniqueDevice(openKernelDevice(1)); }

bool DeviceLink::reopen() {
  held_.close();
  UniqueDevice device = openDevice();
  if (!device) return false;
  held_.reset(device.release());
  return true;
}
