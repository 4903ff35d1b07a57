// text_file.h: the text files the user writes for the program (a batch of links, the settings): read whole, split into lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The lines of a text as an editor shows them: a UTF-8 signature (BOM) at its start dropped,
// "\n" or "\r\n" ends a line, a last line without its end counts.
std::vector<std::string> textLines(const std::string& text);

// The text without blanks (spaces, tabs) at either end.
std::string trimmedBlanks(const std::string& text);

// The bytes of the file at path (UTF-8); nothing when it cannot be opened or read.
std::optional<std::string> readTextFile(const std::string& path);

// Whether path (UTF-8) names an existing file that is not a folder.
bool isExistingFile(const std::string& path);
