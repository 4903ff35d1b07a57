// text_file.h: the text files the user writes for the program (a batch of links, the settings): split into lines (reading them: platform/user_file.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

// The lines of a text as an editor shows them: a UTF-8 signature (BOM) at its start dropped,
// "\n" or "\r\n" ends a line, a last line without its end counts.
std::vector<std::string> textLines(const std::string& text);

// The text without blanks (spaces, tabs) at either end.
std::string trimmedBlanks(const std::string& text);

// Whether path (UTF-8) names an existing file that is not a folder.
bool isExistingFile(const std::string& path);
