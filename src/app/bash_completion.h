// bash_completion.h: the bash completion script, made from the option table.
#pragma once

#include <string>

// The script bash-completion loads for coursedl: the options' names, the words of those that take
// one of a few, file names or folders after those that take them, nothing after the other values,
// and file names for a link's place (a batch file given alone).
std::string bashCompletion();
