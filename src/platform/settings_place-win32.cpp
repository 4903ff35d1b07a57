// settings_place-win32.cpp: the settings file in the user's roaming application data folder.
#include "platform/settings_place.h"

#include <cstdlib>

#include "platform/text-win32.h"

const char* const kSettingsPlaceText = "%APPDATA%\\coursedl\\coursedl.conf";

std::string usualSettingsPath() {
  // Read wide: a user name in Chinese is in the path.
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  if (appdata == nullptr || appdata[0] == L'\0') return "";
  return utf8FromWide(appdata) + "\\coursedl\\coursedl.conf";
}
