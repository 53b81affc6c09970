// What the figures were measured on: the processor, the system, the clock and the date.
#pragma once

#include <string>

#include "bench/report.h"

namespace bench {

// host: what the calling script knows of the machine (under Wine: the Linux side's view).
Machine describeMachine(const std::string& host);

}  // namespace bench
