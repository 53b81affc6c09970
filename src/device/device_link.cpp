#include "device/device_link.h"

#include "device/device_discovery.h"

UniqueDevice openDevice() { return UniqueDevice(openKernelDevice(1)); }
