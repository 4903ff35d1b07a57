// open_file-posix.cpp: POSIX paths are bytes, so UTF-8 goes to fopen as it is.
#include "platform/open_file.h"

std::FILE* openFileUtf8(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }
