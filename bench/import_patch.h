// Redirects one imported function of this executable to a replacement, through the import
// address table. The driver's code is linked into the benchmark, so its calls into system DLLs
// go through this table too: that is how the benchmark observes the driver's allocations and
// waits without a line of instrumentation in the driver.
#pragma once

namespace bench {

// Writes replacement into the import slot of dll!function and returns the address the slot
// held; null (and nothing changed) when the executable does not import that function.
void* patchImport(const char* dll, const char* function, void* replacement);

}  // namespace bench
