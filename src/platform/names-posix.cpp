// names-posix.cpp: POSIX names may hold anything but "/" and NUL, which the common rule already replaces.
#include "platform/names.h"

std::string platformSafeName(const std::string& name) { return name; }
