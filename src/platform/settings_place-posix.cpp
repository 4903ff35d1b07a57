// settings_place-posix.cpp: the settings file under the XDG configuration folder.
#include "platform/settings_place.h"

#include <cstdlib>

const char* const kSettingsPlaceText = "$XDG_CONFIG_HOME/coursedl/coursedl.conf (否则 else ~/.config/coursedl/coursedl.conf)";

std::string usualSettingsPath() {
  // The XDG rule: an unset, empty or relative XDG_CONFIG_HOME is as if not set.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/coursedl/coursedl.conf";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/coursedl/coursedl.conf";
  return "";
}
