// process-win32.cpp: the driver process on Windows: CreateProcessW without a window, output to NUL,
// inside a Job object that kills it and everything it starts when the program ends.
#include "platform/process.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cwctype>
#include <stdexcept>
#include <vector>

#include "platform/command_line-win32.h"
#include "platform/ending.h"
#include "platform/text-win32.h"

namespace {

std::runtime_error systemError(const std::string& what, DWORD code) {
  return std::runtime_error(what + ": " + windowsErrorText(code));
}

HANDLE openNul(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

// This process's environment with the "NAME=value" entries of changes set on top, as the
// block CreateProcessW takes (names compared without case, as Windows does).
std::wstring environmentBlock(const std::vector<std::string>& changes) {
  auto nameOf = [](const std::wstring& entry) {
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
    return name;
  };
  std::vector<std::wstring> added;
  for (const std::string& change : changes) added.push_back(wideFromUtf8(change));
  std::wstring block;
  if (wchar_t* current = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = current; *entry; entry += wcslen(entry) + 1) {
      const std::wstring text = entry;
      bool replaced = false;
      for (const std::wstring& a : added) replaced = replaced || nameOf(a) == nameOf(text);
      if (!replaced) block += text + L'\0';
    }
    FreeEnvironmentStringsW(current);
  }
  for (const std::wstring& a : added) block += a + L'\0';
  block += L'\0';
  return block;
}

// A Job whose last handle closing (this process ending, however it ends) kills its processes.
HANDLE makeKillOnCloseJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

// Under wine a Linux program started this way comes back with a handle nothing can use: it
// cannot be waited on, put in a Job or ended. Its state is then unknown.
bool waitable(HANDLE process) {
  return process && WaitForSingleObject(process, 0) != WAIT_FAILED;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& args,
                           const ChildSetup& setup) {
  const std::wstring application = wideFromUtf8(executable);
  if (GetFileAttributesW(application.c_str()) == INVALID_FILE_ATTRIBUTES) {
    throw systemError("cannot run " + executable, GetLastError());
  }
  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring command_line = wideFromUtf8(windowsCommandLine(argv));
  std::wstring environment = environmentBlock(setup.environment);

  HANDLE nul_in = openNul(GENERIC_READ);
  HANDLE nul_out = openNul(GENERIC_WRITE);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup.StartupInfo;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul_in;
  startup.StartupInfo.hStdOutput = nul_out;
  startup.StartupInfo.hStdError = nul_out;
  // Only the two NUL handles are inherited: an inherited pipe of ours (a caller reading our
  // output) would otherwise stay open as long as the driver lives.
  HANDLE inherited[] = {nul_in, nul_out};
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_memory(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
  if (list_size && InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                  nullptr)) {
      startup.lpAttributeList = list;
      startup.StartupInfo.cb = sizeof startup;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
  }
  PROCESS_INFORMATION info{};
  // Suspended until it sits in the Job, so nothing it starts can slip out.
  const BOOL started = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                                      environment.data(), nullptr, &startup.StartupInfo, &info);
  const DWORD error = GetLastError();
  if (startup.lpAttributeList) DeleteProcThreadAttributeList(list);
  if (nul_in != INVALID_HANDLE_VALUE) CloseHandle(nul_in);
  if (nul_out != INVALID_HANDLE_VALUE) CloseHandle(nul_out);
  if (!started) throw systemError("cannot start " + executable, error);

  HANDLE job = makeKillOnCloseJob();
  if (job && !AssignProcessToJobObject(job, info.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  if (info.hThread) {
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
  }
  pid_ = static_cast<int>(info.dwProcessId);
  handle_ = info.hProcess;
  job_ = job;
  // Ctrl+C or the console closing: the Job's processes go before the program does.
  ending_handle_ = onEnding([job, process = info.hProcess] {
    if (job) TerminateJobObject(job, 1);
    if (waitable(process)) WaitForSingleObject(process, 2000);
  });
}

ChildProcess::~ChildProcess() {
  stop(1000);
}

bool ChildProcess::running() {
  if (reaped_) return false;
  const HANDLE process = static_cast<HANDLE>(handle_);
  // Unknown (see waitable) counts as running: the driver's own answers tell the rest.
  if (!waitable(process)) return true;
  return WaitForSingleObject(process, 0) != WAIT_OBJECT_0;
}

void ChildProcess::stop(int grace_ms) {
  if (reaped_) return;
  reaped_ = true;
  const HANDLE process = static_cast<HANDLE>(handle_);
  // Windows has no polite signal for a console-less process: the driver was asked over
  // HTTP to shut down before this; what is left now ends with the Job.
  if (waitable(process)) WaitForSingleObject(process, static_cast<DWORD>(grace_ms));
  if (job_) {
    TerminateJobObject(static_cast<HANDLE>(job_), 1);
  } else if (waitable(process)) {
    TerminateProcess(process, 1);
  }
  if (waitable(process)) WaitForSingleObject(process, 5000);
  forgetEnding(ending_handle_);
  if (job_) CloseHandle(static_cast<HANDLE>(job_));
  if (process) CloseHandle(process);
  job_ = nullptr;
  handle_ = nullptr;
}

// Windows has no root: the driver and the browser run as the user.
std::optional<Account> helperAccount() { return std::nullopt; }

// Chromium runs sandboxed for a normal Windows user: there is no root on Windows. Under wine,
// though, the driver starts the Linux Chromium as the Linux user, and as root that one refuses
// to start without --no-sandbox, as on Linux.
bool runningAsRoot() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const bool under_wine = ntdll && GetProcAddress(ntdll, "wine_get_version");
  if (!under_wine) return false;
  wchar_t user[64];
  const DWORD n = GetEnvironmentVariableW(L"WINEUSERNAME", user, 64);
  return n > 0 && n < 64 && std::wstring(user, n) == L"root";
}

int freeLoopbackPort() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  struct WsaCleanup {
    ~WsaCleanup() { WSACleanup(); }
  } cleanup;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw systemError("socket", static_cast<DWORD>(WSAGetLastError()));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const DWORD err = static_cast<DWORD>(WSAGetLastError());
    closesocket(s);
    throw systemError("cannot find a free loopback port", err);
  }
  closesocket(s);
  return ntohs(addr.sin_port);
}
