// settings_file.h: the settings file: options one a line as on the command line, split into arguments (pure), and where it is looked for.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// One line of options that says something.
struct SettingsLine {
  int number = 0;                 // from 1, for messages
  std::vector<std::string> args;  // as the command line would hand them over
};

struct SettingsFile {
  std::string path;  // as found or named, for messages
  std::vector<SettingsLine> lines;
};

// A line or a file that cannot be read as settings; what() names the file and the line.
struct SettingsFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The arguments of one line, split as a shell user expects: blanks part them, '...' and "..."
// keep blanks (and each other's quote) inside, pieces next to each other join ("--output="a b""
// is one); a backslash is a character like any other, so Windows paths stay as typed (-o D:\课程);
// an unquoted "#" at the start of a word begins a comment. Throws std::runtime_error for a quote
// left open.
std::vector<std::string> settingsLineArgs(const std::string& line);

// The lines of a settings file's text (UTF-8, a signature and "\r\n" fine) that hold arguments.
// Throws SettingsFileError naming path and line for a line that cannot be split.
SettingsFile parseSettingsText(const std::string& path, const std::string& text);

// "path:line: what", the place of a fault in the file.
std::string settingsPlace(const std::string& path, int line, const std::string& what);

// The settings file: the one named (by --config), or when named is empty the usual one
// (usualSettingsPath). Nothing when the usual one does not exist; a named one that cannot be
// read, or any file that cannot be split, throws SettingsFileError.
std::optional<SettingsFile> readSettingsFile(const std::string& named);
