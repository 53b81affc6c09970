// The processor's name as its maker gives it, for the record of what the figures were measured
// on. One file per instruction set: processor_brand_x86_family.cpp (CPUID's brand string) and
// processor_brand_arm64.cpp (the name Windows keeps in the registry).
#pragma once

#include <string>

namespace bench {

// "unknown processor" when the processor or the system does not say.
std::string processorBrand();

}  // namespace bench
