#include "bench/hardware.h"
namespace bench {
void setupHardware(uint32_t, int, int) {}
SignalStamp latestSignal(int) { return {}; }
void setHardwareSilent(bool) {}
int64_t signalHardwareStop() { return 0; }
}
