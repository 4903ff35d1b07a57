// build_settings.cpp: compiled once per executable with its own SITE_HOST.
#include "site/build_settings.h"

const std::string& siteHost() {
  static const std::string host = SITE_HOST;
  return host;
}
