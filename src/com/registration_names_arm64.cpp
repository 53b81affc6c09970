#include "com/registration_names.h"

const char kDriverName[] = "Quorvex Audio (ARM64)";
const char kDescription[] = "Quorvex Audio (ARM64)";
