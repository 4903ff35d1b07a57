// text_file.cpp: reading the user's text files and taking them apart into lines.
#include "common/text_file.h"

#include <filesystem>

#include "common/text.h"
#include "common/utf8_path.h"

// Turns raw text into lines and offers two small checks on strings and paths. textLines skips a
// leading BOM, splits through splitAll, then takes one "\r" off each line's end.
std::vector<std::string> textLines(const std::string& text) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::size_t start = text.rfind(bom, 0) == 0 ? bom.size() : 0;
  // An empty text, or one that is only a BOM, has no lines; text.back() below needs at least one
  // character.
  if (start == text.size()) return {};
  std::vector<std::string> lines = splitAll(text.substr(start), "\n");
  if (text.back() == '\n') lines.pop_back();  // the last line's end starts no line
  for (std::string& line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  return lines;
}

std::string trimmedBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  // For " a b\t" first is 1 and the last non-blank is 3, so 3 characters are taken.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool isExistingFile(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(pathFromUtf8(path), error);
  // A failed query arrives in error instead of being thrown, and counts as no file.
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}
