// resources.cpp: the resource folder and the driver inside it.
#include "resources.h"

#include "build_settings.h"

std::string program_dir() { return builtResourceDir(); }

const char* driverRelativeName() { return DRIVER_RELATIVE_NAME; }

std::string driverPath() { return program_dir() + driverRelativeName(); }
