// help_format.cpp: the options' lines of --help, wrapped by display width.
#include "app/help_format.h"

#include <algorithm>

#include "common/text.h"

std::vector<std::string> wrapToWidth(const std::string& text, std::size_t columns) {
  std::vector<std::string> lines;
  std::string line;
  for (std::string word : splitAll(text, " ")) {
    if (word.empty()) continue;
    // Chinese runs on without blanks: a word wider than a line is cut where the line ends.
    if (displayWidth(word) > columns && columns > 0) {
      if (!line.empty()) lines.push_back(line);
      line.clear();
      std::string piece;
      while (displayWidth(word) > columns && !(piece = cutToWidth(word, columns)).empty()) {
        lines.push_back(piece);
        word = word.substr(piece.size());
      }
      line = word;  // the rest starts the next line, with no blank put in
      continue;
    }
    if (!line.empty() && displayWidth(line) + 1 + displayWidth(word) > columns) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

HelpFormatter::HelpFormatter(std::size_t columns) : columns_(columns) {
  // The names' column: a third of a narrow terminal, at most 32.
  column_width(std::clamp<std::size_t>(columns / 3, 16, 32));
}

std::string optionNamesForHelp(std::string names) {
  // CLI11 writes a switch's value after its name ("--no-list{false}"): a reader types the name alone.
  for (std::size_t open; (open = names.find('{')) != std::string::npos;) {
    const std::size_t close = names.find('}', open);
    if (close == std::string::npos) break;
    names.erase(open, close - open + 1);
  }
  return names;
}

std::string HelpFormatter::make_option(const CLI::Option* option, bool is_positional) const {
  const std::string name = "  " + optionNamesForHelp(make_option_name(option, is_positional)) + make_option_opts(option);
  const std::size_t indent = get_column_width();
  // Room for the description beside the names; never so little that a word a line is all it gets.
  const std::size_t room = columns_ > indent + 20 ? columns_ - indent - 1 : 20;
  const std::vector<std::string> lines = wrapToWidth(make_option_desc(option), room);
  std::string out = name;
  std::size_t used = displayWidth(name);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The first line beside the names when they leave room, else on a line of its own.
    if (i > 0 || used >= indent) {
      out += "\n";
      used = 0;
    }
    out += std::string(indent - used, ' ') + lines[i];
    used = indent + displayWidth(lines[i]);
  }
  return out + "\n";
}
