#include <windows.h>

#include "bench/processor_brand.h"

namespace bench {

// ARM64 has no brand string that user mode may read; Windows keeps the name it found.
std::string processorBrand() {
  char name[128] = {};
  DWORD size = sizeof name - 1;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                   "ProcessorNameString", RRF_RT_REG_SZ, nullptr, name, &size) != ERROR_SUCCESS ||
      name[0] == '\0') {
    return "unknown processor";
  }
  return name;
}

}  // namespace bench
