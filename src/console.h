// console.h: questions with defaults, whole-number answers, the pause, and line-locked output.
#pragma once

#include <string>

// Prints statement without a line break and reads one line from standard input.
// A line ends at "\n"; a "\r" just before it belongs to the line ending.
// End of input is a failure: a question never loops or takes a silent default.
std::string readAnswer(const std::string& statement);

// readAnswer, but an exactly empty line gives default_value. A line of blanks is not empty.
std::string inputDefault(const std::string& statement, const std::string& default_value);
std::string inputDefault(const std::string& statement, long long default_value);

// A decimal whole number with an optional sign and blanks around it; anything else throws.
long long parseWholeNumber(const std::string& text);

// Writes one whole line to standard output under the console lock, so lines
// from several threads never cut into each other.
void printLine(const std::string& line);

// The press-any-key pause of the console.
void consolePause();
