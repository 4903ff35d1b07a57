// resources.h: where the program's resource files (the driver among them) are found.
#pragma once

#include <string>

// The resource folder, always ending with "/": the folder a packaged executable
// unpacked itself into, or the build-time folder when running unpacked.
std::string program_dir();

// The driver executable: the resource folder followed by the driver's relative name.
std::string driverPath();

// Relative name of the driver inside the resource folder ("Resource/chromedriver").
const char* driverRelativeName();
