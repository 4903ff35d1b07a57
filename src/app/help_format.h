// help_format.h: --help laid out for a reader: each option's description wrapped to the terminal's
// width under its own column, the examples left as they are.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

// text in lines of at most columns columns (display width), broken at blanks, and inside a word
// wider than a line (Chinese has no blanks to break at).
std::vector<std::string> wrapToWidth(const std::string& text, std::size_t columns);

// An option's names as --help shows them: without CLI11's "{false}" after a negated switch.
std::string optionNamesForHelp(std::string names);

class HelpFormatter : public CLI::Formatter {
 public:
  // columns: the terminal's width (80 when the output is no terminal).
  explicit HelpFormatter(std::size_t columns);
  std::string make_option(const CLI::Option* option, bool is_positional) const override;

 private:
  std::size_t columns_;
};
