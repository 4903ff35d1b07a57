// resources.cpp: the resource folder and the driver inside it.
#include "resources.h"

#include "build_settings.h"

namespace {

// Empty until a folder is set; resourceDir() takes emptiness as the sign to use the build-time
// folder.
std::string& unpackedDir() {
  static std::string dir;
  return dir;
}

}  // namespace

void setUnpackedResourceDir(const std::string& folder) {
  // The empty test comes first because back() needs a non-empty string.
  unpackedDir() = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

std::string resourceDir() { return unpackedDir().empty() ? builtResourceDir() : unpackedDir(); }

const char* driverRelativeName() { return DRIVER_RELATIVE_NAME; }

std::string driverPath() { return resourceDir() + driverRelativeName(); }
