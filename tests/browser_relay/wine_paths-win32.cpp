// wine_paths-win32.cpp: wine_get_unix_file_name and wine_get_dos_file_name, looked up at run time.
#include "wine_paths-win32.h"

#include <windows.h>

#include "platform/text-win32.h"

namespace {

template <typename Function>
Function wineFunction(const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

}  // namespace

std::string unixPathOf(const std::string& windows_path) {
  static const auto convert = wineFunction<char*(CDECL*)(const wchar_t*)>("wine_get_unix_file_name");
  char* converted = convert ? convert(wideFromUtf8(windows_path).c_str()) : nullptr;
  if (!converted) return windows_path;
  std::string result = converted;
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}

std::string windowsPathOf(const std::string& unix_path) {
  static const auto convert = wineFunction<wchar_t*(CDECL*)(const char*)>("wine_get_dos_file_name");
  wchar_t* converted = convert ? convert(unix_path.c_str()) : nullptr;
  if (!converted) return unix_path;
  std::string result = utf8FromWide(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}
