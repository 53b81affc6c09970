#include "sim/shared_memory_areas.h"

#include <cstdlib>
#include <cstring>

#include "device/control_codes.h"
#include "sim/simulated_kernel_driver.h"

namespace sim {

namespace {

size_t pageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

// One area and the no-access page right after it. Nothing else of the tests can run without
// them, so a failure ends the process.
uint8_t* allocateGuardedArea() {
  const size_t guardBytes = pageSize();
  void* block = VirtualAlloc(nullptr, kSharedAreaBytes + guardBytes, MEM_RESERVE | MEM_COMMIT,
                             PAGE_READWRITE);
  if (!block) abort();
  uint8_t* area = static_cast<uint8_t*>(block);
  DWORD previous = 0;
  if (!VirtualProtect(area + kSharedAreaBytes, guardBytes, PAGE_NOACCESS, &previous)) abort();
  return area;
}

}  // namespace

SharedMemoryAreas& SharedMemoryAreas::instance() {
  static SharedMemoryAreas* areas = new SharedMemoryAreas();  // outlives every caller
  return *areas;
}

SharedMemoryAreas::SharedMemoryAreas()
    : input_(allocateGuardedArea()), output_(allocateGuardedArea()) {}

void SharedMemoryAreas::setAddress(bool isInput, AreaAddress address) {
  (isInput ? inputAddress_ : outputAddress_) = address;
}

void SharedMemoryAreas::reset() {
  inputAddress_ = AreaAddress::Mapped;
  outputAddress_ = AreaAddress::Mapped;
}

uint64_t SharedMemoryAreas::reportedAddress(bool isInput) const {
  switch ((isInput ? inputAddress_ : outputAddress_).load()) {
    case AreaAddress::Mapped:
      return reinterpret_cast<uintptr_t>(area(isInput));
    case AreaAddress::Zero:
      return 0;
    case AreaAddress::LowHalfZero:
      return uint64_t{1} << 32;
  }
  return 0;
}

void SharedMemoryAreas::installOn(SimulatedKernelDriver& driver) {
  driver.setControlHandler(IOCTL_ASIO_GET_SHARED_MEMORY,
                           [this](const Exchange&, LPVOID output, DWORD outputSize,
                                  LPDWORD bytesReturned) -> BOOL {
                             if (!output || outputSize < sizeof(SharedMemoryInfo)) {
                               SetLastError(ERROR_INSUFFICIENT_BUFFER);
                               return FALSE;
                             }
                             SharedMemoryInfo reply = {};
                             reply.dataInShareMemPointer = reportedAddress(true);
                             reply.dataOutShareMemPointer = reportedAddress(false);
                             memcpy(output, &reply, sizeof(reply));
                             if (bytesReturned) *bytesReturned = sizeof(reply);
                             return TRUE;
                           });
}

}  // namespace sim
