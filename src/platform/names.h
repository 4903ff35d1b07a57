// names.h (platform): what one file or folder name must avoid on this OS, beyond "/" and "\".
#pragma once

#include <string>

// A whole file or folder name made fit for this file system. POSIX: unchanged. Windows: the
// characters it forbids (: * ? " < > | and control characters) and trailing dots and blanks
// become "_", and a reserved device name (CON, NUL, COM1..., also with an extension) gets a "_" in front.
std::string platformSafeName(const std::string& name);
