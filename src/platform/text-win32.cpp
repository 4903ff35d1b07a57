// text-win32.cpp: UTF-8 and UTF-16 conversions, system error texts and long-path forms.
#include "platform/text-win32.h"

#include <windows.h>

// A first call only counts the UTF-16 units, then a second fills a string of exactly that size.
// The length is passed explicitly, so embedded nulls survive and no terminator is counted.
std::wstring wideFromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string utf8FromWide(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::string windowsErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address in buffer, hence the cast and the
  // LocalFree below. Inserts stay unexpanded because no arguments are supplied.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  // The full stop goes too, so the code can follow: "Access is denied.\r\n" for 5 becomes "Access
  // is denied (5)".
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  if (text.empty()) return "Windows error " + std::to_string(code);
  return utf8FromWide(text) + " (" + std::to_string(code) + ")";
}

std::wstring longPathForm(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  // Windows does not resolve dots or forward slashes behind the "\\?\" prefix, so both are settled
  // first.
  std::wstring text = absolute.lexically_normal().make_preferred().wstring();
  // Below the old limit (less room for a file name) the plain form works everywhere.
  if (text.size() < 248 || text.rfind(L"\\\\", 0) == 0) return text;
  // Text already starting with two backslashes has returned above, so the prefix is never doubled.
  return L"\\\\?\\" + text;
}
