// What the audio thread does when the kernel driver reports that the hardware stopped.
#pragma once

#include "common/asio.h"

class AsioQuorvex;

// Forgets the buffers, stops the driver and asks the host for a reset; ASE_OK, which nobody reads.
ASIOError onHardwareStop(AsioQuorvex& driver);
