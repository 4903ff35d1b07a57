// utf8_path.h: file-system paths from the program's UTF-8 text, and back, the same on every OS.
#pragma once

#include <filesystem>
#include <string>

// A path from UTF-8 text. Never build a path from a narrow string directly: on Windows that
// reads it in the ANSI code page and garbles Chinese names.
inline std::filesystem::path pathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
