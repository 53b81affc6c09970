// controlPanel: asks the panel application to show itself.
#include "driver/asio_quorvex.h"

ASIOError AsioQuorvex::controlPanel() { return ASE_NotPresent; }
