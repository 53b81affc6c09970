#include "com/registration_names.h"

const char kDriverName[] = "Quorvex Audio";
const char kDescription[] = "Quorvex Audio";
