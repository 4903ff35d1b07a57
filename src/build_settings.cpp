// build_settings.cpp: compiled once per executable with its own SITE_HOST and RESOURCE_DIR.
#include "build_settings.h"

const std::string& siteHost() {
  static const std::string host = SITE_HOST;
  return host;
}

const std::string& builtResourceDir() {
  static const std::string dir = RESOURCE_DIR;
  return dir;
}
