// settings_place.h (platform): where the settings file is looked for on this system.
#pragma once

#include <string>

// POSIX: $XDG_CONFIG_HOME/coursedl/coursedl.conf, else ~/.config/coursedl/coursedl.conf.
// Windows: %APPDATA%\coursedl\coursedl.conf. "" when the variables give no place.
std::string usualSettingsPath();

// The same, as --help says it.
extern const char* const kSettingsPlaceText;
