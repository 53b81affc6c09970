// getSamplePosition and the time stamp of each buffer switch.
#include "driver/asio_quorvex.h"

ASIOError AsioQuorvex::getSamplePosition(ASIOSamples*, ASIOTimeStamp*) { return ASE_NotPresent; }
