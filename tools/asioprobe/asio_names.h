// Names of ASIO values for the probe's output.
#pragma once

#include <string>

#include "common/asio.h"

// "ASE_NotPresent (-1000)"; "ASE_OK (0)"; "error -5 (unknown)" for a code outside the standard.
std::string describeAsioError(ASIOError error);

// "Int32LSB", "Float32LSB", ...; "type 99" for a value outside the standard.
std::string sampleTypeName(ASIOSampleType type);
