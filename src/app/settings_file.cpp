// settings_file.cpp: splitting the settings file's lines into arguments, and finding and reading the file.
#include "app/settings_file.h"

#include "common/messages.h"
#include "common/text_file.h"
#include "platform/settings_place.h"
#include "platform/user_file.h"

// Turns option lines into numbered argument lists. readSettingsFile picks the path and loads the
// text, parseSettingsText walks its lines, and settingsLineArgs splits each one in a single pass.
// A splitting error starts without a place and gains path and line on its way up.
std::vector<std::string> settingsLineArgs(const std::string& line) {
  std::vector<std::string> args;
  std::string word;
  bool in_word = false;
  char quote = 0;  // the open quote, if any
  for (const char c : line) {
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        word += c;
    } else if (c == ' ' || c == '\t') {
      if (in_word) args.push_back(word);
      word.clear();
      in_word = false;
    } else if (c == '#' && !in_word) {
      break;  // the rest is a comment
    } else if (c == '\'' || c == '"') {
      quote = c;
      // Set by the quote itself, so -o "" gives two arguments, the second empty.
      in_word = true;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quote != 0)
    throw std::runtime_error(bilingual("引号没有闭合", "a quote is left open") + ": " + std::string(1, quote));
  if (in_word) args.push_back(word);
  return args;
}

std::string settingsPlace(const std::string& path, int line, const std::string& what) {
  return path + ":" + std::to_string(line) + ": " + what;
}

SettingsFile parseSettingsText(const std::string& path, const std::string& text) {
  SettingsFile file{path, {}};
  int number = 0;
  for (const std::string& line : textLines(text)) {
    // Counted before empty and comment-only lines are dropped, so options after two comment lines
    // are still number 3.
    ++number;
    try {
      std::vector<std::string> args = settingsLineArgs(line);
      if (!args.empty()) file.lines.push_back({number, std::move(args)});
    } catch (const std::runtime_error& e) {
      throw SettingsFileError(settingsPlace(path, number, e.what()));
    }
  }
  return file;
}

std::optional<SettingsFile> readSettingsFile(const std::string& named) {
  const std::string path = named.empty() ? usualSettingsPath() : named;
  if (path.empty()) return std::nullopt;
  // Only the usual file may be absent quietly; a named one goes on to the read and fails there.
  if (named.empty() && !isExistingFile(path)) return std::nullopt;
  // What it names is run (--browser) and where files go (-o): only the user may have written it.
  std::string text;
  try {
    text = readUserFile(path, FileTrust::OwnOnly);
  } catch (const OthersCanWrite&) {
    // Keeps its own type instead of becoming a SettingsFileError.
    throw;
  } catch (const std::runtime_error& e) {
    throw SettingsFileError(bilingual("无法读取设置文件", "cannot read the settings file") + ": " + e.what());
  }
  // Outside the try: a SettingsFileError is a runtime_error too and would be wrapped again as a
  // read failure.
  return parseSettingsText(path, text);
}
