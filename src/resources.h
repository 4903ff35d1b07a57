// resources.h: where the program's resource files (the driver among them) are found.
#pragma once

#include <string>

// The resource folder, always ending with "/": the folder a packaged executable
// unpacked itself into, or the build-time folder when running unpacked.
std::string resourceDir();

// Makes resourceDir() return folder (a "/" is added when missing) from now on; called
// once at start, before any thread, by a packaged executable. "" goes back to the
// build-time folder.
void setUnpackedResourceDir(const std::string& folder);

// The driver executable: the resource folder followed by the driver's relative name.
std::string driverPath();

// Relative name of the driver inside the resource folder ("Resource/chromedriver").
const char* driverRelativeName();
