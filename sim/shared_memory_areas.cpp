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

// Where a 64-bit process gets its area: above 4 GiB, as a kernel driver may map it, so that a
// driver which kept only the low half of the reported address would go astray. The low half
// itself is reserved without access, so going astray is an access violation, not a quiet write
// into some other allocation.
#if defined(_WIN64)
constexpr uintptr_t kFourGiB = uintptr_t{1} << 32;

bool isFree(uintptr_t address, size_t bytes) {
  MEMORY_BASIC_INFORMATION region;
  if (!VirtualQuery(reinterpret_cast<void*>(address), &region, sizeof(region))) return false;
  const uintptr_t regionEnd = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
  return region.State == MEM_FREE && regionEnd - address >= bytes;
}

// The free regions are found by walking the address space upward from 4 GiB with VirtualQuery,
// at the allocation granularity; each candidate is taken only when its low-half twin is free
// too, and an allocation that another thread won in the meantime just moves the walk on.
void* allocateAboveFourGiB(size_t bytes) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const uintptr_t granularity = info.dwAllocationGranularity;
  const uintptr_t highest = reinterpret_cast<uintptr_t>(info.lpMaximumApplicationAddress);
  for (uintptr_t high = kFourGiB + granularity; high < highest - bytes; high += granularity) {
    const uintptr_t low = high & (kFourGiB - 1);
    if (low + bytes > kFourGiB || !isFree(high, bytes) || !isFree(low, bytes)) continue;
    void* lowHalf = VirtualAlloc(reinterpret_cast<void*>(low), bytes, MEM_RESERVE, PAGE_NOACCESS);
    if (!lowHalf) continue;
    void* block = VirtualAlloc(reinterpret_cast<void*>(high), bytes, MEM_RESERVE | MEM_COMMIT,
                               PAGE_READWRITE);
    if (block) return block;  // the low half stays reserved for the life of the process
    VirtualFree(lowHalf, 0, MEM_RELEASE);
  }
  return nullptr;
}
#endif

// One area and the no-access page right after it. Nothing else of the tests can run without
// them, so a failure ends the process.
uint8_t* allocateGuardedArea() {
  const size_t guardBytes = pageSize();
#if defined(_WIN64)
  void* block = allocateAboveFourGiB(kSharedAreaBytes + guardBytes);
#else
  void* block = VirtualAlloc(nullptr, kSharedAreaBytes + guardBytes, MEM_RESERVE | MEM_COMMIT,
                             PAGE_READWRITE);
#endif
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
  driver.setControlHandler(
      IOCTL_ASIO_GET_SHARED_MEMORY,
      [this](const Exchange&, LPVOID output, DWORD outputSize, LPDWORD bytesReturned) -> BOOL {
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
