// names-win32.cpp: the characters, endings and device names a Windows file name may not have.
#include "platform/names.h"

#include <algorithm>
#include <cctype>

namespace {

bool forbidden(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (with the superscript digits too), CONIN$ and CONOUT$
// name devices whatever the case and whatever follows a dot.
bool reservedDevice(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  std::string upper;
  for (char c : base) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices)
    if (upper == device) return true;
  if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) return false;
  const std::string digit = upper.substr(3);
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
         digit == "\xC2\xB3";
}

}  // namespace

std::string platformSafeName(const std::string& name) {
  std::string safe = name;
  std::replace_if(safe.begin(), safe.end(), forbidden, '_');
  // Windows drops trailing dots and blanks, so "a." and "a" would be one file.
  for (auto it = safe.rbegin(); it != safe.rend() && (*it == '.' || *it == ' '); ++it) *it = '_';
  if (reservedDevice(safe)) safe = "_" + safe;
  return safe;
}
