// The buffer switch: what the audio thread does for each buffer half that the hardware finished.
// It allocates nothing, traces nothing and makes no system call besides the clock read.
#pragma once

class AsioQuorvex;

// Hands buffer half index (0 or 1) to the host of a running driver object.
void dispatchBufferSwitch(AsioQuorvex& driver, long index);
