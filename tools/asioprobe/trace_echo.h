// --trace: the driver's trace lines, printed as they happen. A driver traces with
// OutputDebugStringA (or W), which raises DBG_PRINTEXCEPTION_C (or DBG_PRINTEXCEPTION_WIDE_C);
// a vectored exception handler in the host process sees the text before anyone else and takes
// it, so the lines do not also go to a debugger or DebugView while the probe shows them.
#pragma once

// Installs the handler for the rest of the process's life; false when Windows refused it.
bool echoDriverTrace();
