// wine_paths-win32.h: wine's mapping between its drive paths and Linux paths, for the test relay
// and its tests (wine exports both conversions from kernel32; real Windows has neither).
#pragma once

#include <string>

// The Linux path of a Windows one ("C:\users\x" -> "/root/.wine/drive_c/users/x"), UTF-8; the
// path unchanged when it cannot be converted.
std::string unixPathOf(const std::string& windows_path);
// The Windows path of a Linux one ("/usr/bin/x" -> "Z:\usr\bin\x"), UTF-8; unchanged likewise.
std::string windowsPathOf(const std::string& unix_path);
