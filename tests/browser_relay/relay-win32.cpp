// relay-win32.cpp: browser-relay.exe, a test tool that stands in for the browser of coursedl.exe
// under wine. It takes the DevTools pipe on its C runtime descriptors 3 (in) and 4 (out) and carries
// it over loopback to browser-relay-host, a Linux program that it starts and that runs this
// machine's Chromium with the same arguments on a real pipe. A Windows program under wine cannot
// hand a pipe to a Linux process, hence the detour.
//
// The relay listens on 127.0.0.1 on a free port and gives the helper that port on its command line
// and a one-time random token in its environment (which, unlike a command line, other accounts
// cannot read); only connections that present the token first are carried, so no other local
// program can speak for the browser. The helper listens on no port. It connects twice: once for
// the pipe, once for Chromium's output and error streams, which go to the relay's error stream
// (wine gives a Linux child none of a Windows parent's pipes).
// Arguments that are Windows paths (--user-data-dir=C:\...) reach Chromium as the Linux paths wine
// maps them to. COURSEDL_RELAY_HOST names the helper (default: the one built beside this program).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_command_line-win32.h"
#include "platform/text-win32.h"
#include "wine_paths-win32.h"

#ifndef RELAY_HOST_PATH
#define RELAY_HOST_PATH ""
#endif

namespace {

constexpr int kBrowserIn = 3;   // the pipe's messages to the browser
constexpr int kBrowserOut = 4;  // the browser's answers and events

[[noreturn]] void fail(const std::string& what) {
  const std::string line = "错误: 浏览器中转失败 (browser relay failed): " + what + "\n";
  _write(2, line.data(), static_cast<unsigned>(line.size()));
  ExitProcess(1);
}

std::string environmentVariable(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  return n > 0 && n < 32768 ? utf8FromWide(std::wstring(buffer, n)) : std::string();
}

bool isWindowsAbsolute(const std::string& text) {
  return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
         (text[2] == '\\' || text[2] == '/');
}

// "--name=C:\x" and "C:\x" become their Linux paths; every other argument stays as it is.
std::string forLinux(const std::string& arg) {
  const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
  if (equals != std::string::npos && isWindowsAbsolute(arg.substr(equals + 1))) {
    return arg.substr(0, equals + 1) + unixPathOf(arg.substr(equals + 1));
  }
  return isWindowsAbsolute(arg) ? unixPathOf(arg) : arg;
}

std::string randomToken() {
  unsigned char bytes[32];
  if (BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    fail("BCryptGenRandom");
  }
  static const char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) token += {hex[b >> 4], hex[b & 15]};
  return token;
}

bool sendAll(SOCKET s, const char* data, int size) {
  while (size > 0) {
    const int n = send(s, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

bool writeAll(int fd, const char* data, int size) {
  while (size > 0) {
    const int n = _write(fd, data, static_cast<unsigned>(size));
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

SOCKET listenOnLoopback(int& port) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 4) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return s;
}

// Starts the helper with the token in its environment. Under wine the Linux child comes back with
// no usable handle; it is never waited on: it ends when its connections do.
void startHelper(int port, const std::string& token, int argc, wchar_t** argv) {
  std::string helper = environmentVariable(L"COURSEDL_RELAY_HOST");
  if (helper.empty()) helper = RELAY_HOST_PATH;
  if (helper.empty()) fail("COURSEDL_RELAY_HOST is not set");
  const std::wstring application = wideFromUtf8(helper[0] == '/' ? windowsPathOf(helper) : helper);
  std::vector<std::string> args{utf8FromWide(application), std::to_string(port)};
  for (int i = 1; i < argc; ++i) args.push_back(forLinux(utf8FromWide(argv[i])));
  std::wstring command_line = wideFromUtf8(windowsCommandLine(args));

  SetEnvironmentVariableW(L"COURSEDL_RELAY_TOKEN", wideFromUtf8(token).c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const bool started = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &info);
  const DWORD error = GetLastError();
  SetEnvironmentVariableW(L"COURSEDL_RELAY_TOKEN", nullptr);
  if (!started) fail("cannot run " + utf8FromWide(application) + ": " + windowsErrorText(error));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

struct HelperConnections {
  SOCKET pipe = INVALID_SOCKET;
  SOCKET errors = INVALID_SOCKET;
};

// Takes the helper's two connections, each known by the token and what it carries, within the time
// allowed; any other connection is closed unread beyond its first line.
HelperConnections acceptHelper(SOCKET listener, const std::string& token) {
  HelperConnections helper;
  const ULONGLONG deadline = GetTickCount64() + 30000;
  for (int attempt = 0; attempt < 16 && GetTickCount64() < deadline &&
                        (helper.pipe == INVALID_SOCKET || helper.errors == INVALID_SOCKET);
       ++attempt) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    const ULONGLONG left = deadline - GetTickCount64();
    timeval wait{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
    if (select(0, &ready, nullptr, nullptr, &wait) <= 0) break;
    const SOCKET s = accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) continue;
    DWORD timeout_ms = 5000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
    std::string hello;
    char c;
    while (hello.size() < token.size() + 16 && recv(s, &c, 1, 0) == 1 && c != '\n') hello += c;
    timeout_ms = 0;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
    if (hello == token + " pipe" && helper.pipe == INVALID_SOCKET) {
      helper.pipe = s;
    } else if (hello == token + " errors" && helper.errors == INVALID_SOCKET) {
      helper.errors = s;
    } else {
      closesocket(s);
    }
  }
  if (helper.pipe == INVALID_SOCKET || helper.errors == INVALID_SOCKET) {
    fail("browser-relay-host did not connect with its token");
  }
  return helper;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (_get_osfhandle(kBrowserIn) == -1 || _get_osfhandle(kBrowserOut) == -1) {
    fail("descriptors 3 and 4 are not open (start this program as a browser with --remote-debugging-pipe)");
  }
  _setmode(kBrowserIn, _O_BINARY);
  _setmode(kBrowserOut, _O_BINARY);
  _setmode(2, _O_BINARY);
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) fail("WSAStartup");

  int port = 0;
  const SOCKET listener = listenOnLoopback(port);
  const std::string token = randomToken();
  startHelper(port, token, argc, argv);
  const HelperConnections helper = acceptHelper(listener, token);
  closesocket(listener);

  // Chromium's output, until every one of its processes has closed it.
  const HANDLE errors_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread([socket = helper.errors, errors_ended] {
    char buffer[4096];
    int n;
    while ((n = recv(socket, buffer, sizeof buffer, 0)) > 0) writeAll(2, buffer, n);
    SetEvent(errors_ended);
  }).detach();
  // Our side to the browser; at its end the helper sees the end of its input and closes Chromium.
  std::thread([socket = helper.pipe] {
    char buffer[65536];
    int n;
    while ((n = _read(kBrowserIn, buffer, sizeof buffer)) > 0) {
      if (!sendAll(socket, buffer, n)) break;
    }
    shutdown(socket, SD_SEND);
  }).detach();

  // The browser's side to us; the helper closes it only once Chromium has ended.
  char buffer[65536];
  int n;
  while ((n = recv(helper.pipe, buffer, sizeof buffer, 0)) > 0) {
    if (!writeAll(kBrowserOut, buffer, n)) break;
  }
  _close(kBrowserOut);
  // The browser's last words (why it ended) before our own end, within a bounded wait.
  WaitForSingleObject(errors_ended, 2000);
  ExitProcess(0);
}
