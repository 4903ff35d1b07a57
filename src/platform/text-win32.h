// text-win32.h: UTF-8 and UTF-16 conversions, system error texts and long-path forms, shared by the -win32 files.
#pragma once

#include <filesystem>
#include <string>

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring wideFromUtf8(const std::string& text);
std::string utf8FromWide(const std::wstring& text);

// The system's text for a GetLastError code, in UTF-8, without the closing line break.
std::string windowsErrorText(unsigned long code);

// The path as the wide APIs take it: absolute, with backslashes, and with the "\\?\" prefix
// when it is longer than the classic 260-character limit allows.
std::wstring longPathForm(const std::filesystem::path& path);
