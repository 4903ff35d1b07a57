// batch_file.h: a batch of links: the links of its text (one a line, "#" comments) and reading it from a file or standard input.
#pragma once

#include <string>
#include <vector>

// One link per line, blanks around it taken off; blank lines and lines whose first non-blank
// character is "#" skipped; a UTF-8 signature and "\r\n" line ends are fine. Line numbers
// (from 1) of the links in lines_of, when given, for messages.
std::vector<std::string> batchLinks(const std::string& text, std::vector<int>* lines_of = nullptr);

// The text of the batch file at path, "-" being standard input; throws with the reason when the
// file cannot be read.
std::string readBatchText(const std::string& path);
