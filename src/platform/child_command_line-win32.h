// child_command_line-win32.h: the command line CreateProcessW takes, quoted so that the child's C runtime reads back each argument as given.
#pragma once

#include <string>
#include <vector>

// Joins the arguments with blanks, quoting each that is empty or holds a blank, tab or quote;
// backslashes before a quote (or the closing quote) are doubled. UTF-8 in, UTF-8 out.
std::string windowsCommandLine(const std::vector<std::string>& argv);
