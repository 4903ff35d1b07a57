// open_file-win32.cpp: _wfopen on the UTF-16 long-path form: a narrow fopen would read the path in the ANSI code page.
#include "platform/open_file.h"

#include "platform/text-win32.h"
#include "utf8_path.h"

std::FILE* openFileUtf8(const std::string& path, const char* mode) {
  return _wfopen(longPathForm(pathFromUtf8(path)).c_str(), wideFromUtf8(mode).c_str());
}
