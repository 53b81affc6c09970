// The simulated kernel driver's two shared-memory areas (input and output) and its answer to
// IOCTL_ASIO_GET_SHARED_MEMORY. Each area holds every channel at the largest buffer size and is
// followed by an inaccessible page, so a write past the layout faults instead of landing in
// some other allocation. In a 64-bit process the areas lie above 4 GiB, and the addresses that
// their low halves alone would name are reserved without access, so a driver that dropped the
// high half faults. The areas live for the whole process; the hardware clock reads and writes the
// samples in them.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "streaming/buffer_layout.h"

namespace sim {

class SimulatedKernelDriver;

// The address the kernel driver reports for an area.
enum class AreaAddress {
  Mapped,  // where the area is mapped in this process
  Zero,    // 0 in all 64 bits: no area
  // High half set, low 32 bits 0: an area that a 32-bit process cannot reach (a 64-bit one
  // would take the address as it comes).
  LowHalfZero,
};

class SharedMemoryAreas {
 public:
  static SharedMemoryAreas& instance();

  // Start of the input (isInput) or output area; kSharedAreaBytes long.
  uint8_t* area(bool isInput) const { return isInput ? input_ : output_; }

  void setAddress(bool isInput, AreaAddress address);
  // Both areas reported where they are mapped again.
  void reset();

  // Answers IOCTL_ASIO_GET_SHARED_MEMORY from now on for the simulated kernel driver.
  void installOn(SimulatedKernelDriver& driver);

 private:
  SharedMemoryAreas();
  uint64_t reportedAddress(bool isInput) const;

  uint8_t* input_;
  uint8_t* output_;
  std::atomic<AreaAddress> inputAddress_{AreaAddress::Mapped};
  std::atomic<AreaAddress> outputAddress_{AreaAddress::Mapped};
};

}  // namespace sim
