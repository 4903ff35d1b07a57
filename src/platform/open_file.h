// open_file.h (platform): fopen for a UTF-8 path, so Chinese names are right on disk on every OS.
#pragma once

#include <cstdio>
#include <string>

// std::fopen with the path read as UTF-8 (on Windows through _wfopen, long paths included);
// nullptr with errno set on failure.
std::FILE* openFileUtf8(const std::string& path, const char* mode);
