/*
 * Assembles the brand string from three extended CPUID leaves of sixteen bytes each and trims the
 * spaces around it.
 */
#include <cpuid.h>

#include <cstring>

#include "bench/processor_brand.h"

namespace bench {

std::string processorBrand() {
  unsigned int registers[12] = {};
  unsigned int highest = __get_cpuid_max(0x80000000, nullptr);
  if (highest < 0x80000004) return "unknown processor";
  for (unsigned int leaf = 0; leaf < 3; ++leaf) {
    __get_cpuid(0x80000002 + leaf, &registers[4 * leaf], &registers[4 * leaf + 1],
                &registers[4 * leaf + 2], &registers[4 * leaf + 3]);
  }
  // One byte more than the 48 copied stays zero, so the text ends even when it fills all twelve
  // registers.
  char brand[49] = {};
  memcpy(brand, registers, 48);
  std::string text = brand;
  size_t first = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? "unknown processor" : text.substr(first, last - first + 1);
}

}  // namespace bench
