// pipe_echo_child-win32.cpp: pipe-echo-child.exe, a Windows test child for the descriptor table
// that C runtimes pass in STARTUPINFO's lpReserved2: it reads NUL-terminated messages on its
// descriptor 3 and answers each on descriptor 4 as "echo:" followed by the message and a NUL.
// It ends with status 0 at the end of its input, 2 when descriptor 3 or 4 was not given.
#include <fcntl.h>
#include <io.h>

#include <string>

int main() {
  if (_get_osfhandle(3) == -1 || _get_osfhandle(4) == -1) return 2;
  _setmode(3, _O_BINARY);
  _setmode(4, _O_BINARY);
  std::string pending;
  char buffer[4096];
  int n;
  while ((n = _read(3, buffer, sizeof buffer)) > 0) {
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\0')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string answer = "echo:" + pending.substr(0, end + 1);
      if (_write(4, answer.data(), static_cast<unsigned>(answer.size())) != static_cast<int>(answer.size())) return 1;
    }
  }
  return 0;
}
