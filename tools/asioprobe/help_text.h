// The texts of --help.
#pragma once

#include "arguments.h"

// The help of one command; Command::Help gives the overview with the exit codes.
const char* helpText(Command command);
