// browser_places-win32.cpp: Chrome, Edge and Chromium from the registry's App Paths entries, then from
// their standard install folders.
#include "platform/browser_places.h"

#include <windows.h>

#include "platform/text-win32.h"

namespace {

// The default value of an App Paths entry ("...\App Paths\chrome.exe"), "" when there is none.
std::string appPath(HKEY root, const wchar_t* exe) {
  const std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return "";
  wchar_t value[1024];
  // Holds back one character for the terminator written below, because a registry string may be
  // stored without one. The size is in bytes, not characters.
  DWORD size = sizeof value - sizeof(wchar_t);
  DWORD type = 0;
  const LONG status = RegQueryValueExW(opened, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(opened);
  // A value too long for the buffer also returns an error status, and so counts as no entry.
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return "";
  value[size / sizeof(wchar_t)] = L'\0';
  std::wstring path = value;
  if (type == REG_EXPAND_SZ) {
    wchar_t expanded[1024];
    const DWORD n = ExpandEnvironmentStringsW(path.c_str(), expanded, 1024);
    // When the result does not fit, the call returns the size it needs, so anything above 1024
    // means that expanded is not usable.
    if (n == 0 || n > 1024) return "";
    path = expanded;
  }
  // Some installers quote the path.
  if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') path = path.substr(1, path.size() - 2);
  return utf8FromWide(path);
}

std::string environmentFolder(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD n = GetEnvironmentVariableW(name, value, 1024);
  // On success n leaves out the terminator; when the buffer is too small it is the size required,
  // hence the strict bound. An unset variable gives 0 and so "".
  return n > 0 && n < 1024 ? utf8FromWide(std::wstring(value, n)) : "";
}

// A null app_path means that the product is looked for in the install folders alone.
struct Product {
  const wchar_t* app_path;  // its App Paths entry
  const char* folder;       // under the install folders
};

const Product kProducts[] = {
    {L"chrome.exe", "Google\\Chrome\\Application\\chrome.exe"},
    {L"msedge.exe", "Microsoft\\Edge\\Application\\msedge.exe"},
    {nullptr, "Chromium\\Application\\chrome.exe"},  // its App Paths entry is chrome.exe as well
};

}  // namespace

// Runs two passes so that every registry entry comes before any standard folder, even one of a
// product earlier in the table. A path may appear twice, and none is tested for existence here.
std::vector<std::string> usualBrowserPaths() {
  std::vector<std::string> paths;
  for (const Product& product : kProducts) {
    if (!product.app_path) continue;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      const std::string path = appPath(root, product.app_path);
      if (!path.empty()) paths.push_back(path);
    }
  }
  for (const Product& product : kProducts) {
    for (const wchar_t* base : {L"ProgramFiles", L"ProgramFiles(x86)", L"LOCALAPPDATA"}) {
      const std::string folder = environmentFolder(base);
      // An unset variable is skipped; otherwise the candidate would begin with a bare backslash
      // and point at the root of the current drive.
      if (!folder.empty()) paths.push_back(folder + "\\" + product.folder);
    }
  }
  return paths;
}

// This text is written by hand, not built from kProducts, so a change to the table or the base
// folders has to be repeated here.
std::string usualBrowserPlacesText() {
  return "chrome.exe, msedge.exe in the registry's App Paths (HKCU, HKLM) and Google\\Chrome, Microsoft\\Edge, "
         "Chromium under %ProgramFiles%, %ProgramFiles(x86)%, %LOCALAPPDATA%";
}

// Tests that the path exists and is not a folder; the file's type and permissions are not looked
// at.
bool isStartableFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wideFromUtf8(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
