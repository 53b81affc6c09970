// asioprobe stream: a test tone through a driver and the figures of how it went.
#pragma once

#include "arguments.h"

// Runs the command; returns its exit code.
int runStreamCommand(const ProbeArguments& arguments);
