// process-win32.cpp: the browser process on Windows: CreateProcessW without a window, the control pipe
// as its C runtime descriptors 3 and 4 (STARTUPINFO's lpReserved2), only the handles it needs
// inheritable, inside a Job object that ends it and everything it starts when the program ends.
#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/messages.h"
#include "platform/child_command_line-win32.h"
#include "platform/ending.h"
#include "platform/error_reader.h"
#include "platform/text-win32.h"

namespace {

std::runtime_error systemError(const std::string& what, DWORD code) {
  return std::runtime_error(what + ": " + windowsErrorText(code));
}

HANDLE openNul(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

// The "NAME=value" entries as the block CreateProcessW takes.
std::wstring environmentBlock(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const std::string& e : entries) block += wideFromUtf8(e) + L'\0';
  if (block.empty()) block += L'\0';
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

// The C runtime's table of inherited descriptors, as lpReserved2 carries it: the count, one flag
// byte per descriptor, then one handle per descriptor (unaligned). Descriptors 0 to 2 come
// from the standard handles; 3 and 4 are the pipe.
std::vector<unsigned char> descriptorTable(HANDLE fd3, HANDLE fd4) {
  constexpr unsigned char kOpen = 0x01, kPipe = 0x08;
  const int count = 5;
  const unsigned char flags[count] = {0, 0, 0, kOpen | kPipe, kOpen | kPipe};
  const HANDLE handles[count] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, fd3, fd4};
  std::vector<unsigned char> table(sizeof(int) + count + count * sizeof(HANDLE));
  std::memcpy(table.data(), &count, sizeof(int));
  std::memcpy(table.data() + sizeof(int), flags, count);
  std::memcpy(table.data() + sizeof(int) + count, handles, sizeof handles);
  return table;
}

struct PipeEnds {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

// A pipe whose child end is inheritable and whose end of ours is not.
PipeEnds makePipe(bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  PipeEnds p;
  if (!CreatePipe(&p.read, &p.write, &inherit, 1 << 16))
    throw systemError(bilingual("无法建立到浏览器的管道", "cannot make a pipe to the browser") + ": CreatePipe", GetLastError());
  SetHandleInformation(child_reads ? p.write : p.read, HANDLE_FLAG_INHERIT, 0);
  return p;
}

void closeHandle(HANDLE& h) {
  if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = nullptr;
}

}  // namespace

struct ChildProcess::Inner {
  bool reaped = false;
  int ending_handle = 0;
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  HANDLE to_child = nullptr;    // its descriptor 3
  HANDLE from_child = nullptr;  // its descriptor 4
  HANDLE error_read = nullptr;
  ErrorReader error_stream;  // drained into its last lines
};

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& args,
                           const ChildSetup& setup)
    : inner_(std::make_unique<Inner>()) {
  const std::wstring application = wideFromUtf8(executable);
  const DWORD attributes = GetFileAttributesW(application.c_str());
  const std::string cannot_run = bilingual("无法运行", "cannot run") + " " + executable;
  if (attributes == INVALID_FILE_ATTRIBUTES) throw systemError(cannot_run, GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw systemError(cannot_run, ERROR_ACCESS_DENIED);
  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring command_line = wideFromUtf8(windowsCommandLine(argv));
  std::wstring environment = environmentBlock(setup.environment);

  PipeEnds commands = makePipe(true), answers, errors;
  try {
    answers = makePipe(false);
    errors = makePipe(false);
  } catch (...) {
    for (HANDLE* h : {&commands.read, &commands.write, &answers.read, &answers.write}) closeHandle(*h);
    throw;
  }
  HANDLE nul_in = openNul(GENERIC_READ);
  HANDLE nul_out = openNul(GENERIC_WRITE);
  std::vector<unsigned char> table = descriptorTable(commands.read, answers.write);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup.StartupInfo;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul_in;
  startup.StartupInfo.hStdOutput = nul_out;
  startup.StartupInfo.hStdError = errors.write;
  startup.StartupInfo.cbReserved2 = static_cast<WORD>(table.size());
  startup.StartupInfo.lpReserved2 = table.data();
  // Only these are inherited: an inherited handle of ours (a pipe a caller reads our output
  // from, a file) would otherwise stay open as long as the browser lives.
  HANDLE inherited[] = {nul_in, nul_out, errors.write, commands.read, answers.write};
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_memory(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
  bool listed = false;
  if (list_size && InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                  nullptr)) {
      startup.lpAttributeList = list;
      startup.StartupInfo.cb = sizeof startup;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
      listed = true;
    }
  }
  PROCESS_INFORMATION info{};
  BOOL started = FALSE;
  DWORD error = ERROR_ACCESS_DENIED;
  if (listed) {
    // Suspended until it sits in the Job, so nothing it starts can slip out.
    started = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                             environment.data(), nullptr, &startup.StartupInfo, &info);
    error = GetLastError();
  }
  DeleteProcThreadAttributeList(list);
  for (HANDLE* h : {&nul_in, &nul_out, &errors.write, &commands.read, &answers.write}) closeHandle(*h);
  if (!started) {
    for (HANDLE* h : {&commands.write, &answers.read, &errors.read}) closeHandle(*h);
    throw systemError(bilingual("无法启动", "cannot start") + " " + executable, error);
  }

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
  inner_->process = info.hProcess;
  inner_->job = job;
  inner_->to_child = commands.write;
  inner_->from_child = answers.read;
  inner_->error_read = errors.read;
  // Ctrl+C or the console closing: the Job's processes go before the program does.
  inner_->ending_handle = addEndingAction([job, process = info.hProcess] {
    if (job) TerminateJobObject(job, 1);
    if (waitable(process)) WaitForSingleObject(process, 2000);
  });
  // Anonymous pipes have no overlapped reads: look, then read what is there.
  inner_->error_stream.start([pipe = errors.read](char* buf, std::size_t size) -> long {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return -1;
    if (available == 0) {
      Sleep(50);
      return 0;
    }
    DWORD got = 0;
    if (!ReadFile(pipe, buf, static_cast<DWORD>(available < size ? available : size), &got, nullptr) || got == 0)
      return -1;
    return static_cast<long>(got);
  });
}

ChildProcess::~ChildProcess() {
  stop(1000);
  inner_->error_stream.stop();
  for (HANDLE* h : {&inner_->to_child, &inner_->from_child, &inner_->error_read}) closeHandle(*h);
}

bool ChildProcess::running() {
  if (inner_->reaped) return false;
  // Unknown (see waitable) counts as running: the pipe tells the rest.
  if (!waitable(inner_->process)) return true;
  return WaitForSingleObject(inner_->process, 0) != WAIT_OBJECT_0;
}

void ChildProcess::send(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (!inner_->to_child) throw std::runtime_error(bilingual("浏览器已关闭管道", "the browser closed its pipe"));
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (!WriteFile(inner_->to_child, bytes.data() + done, chunk, &wrote, nullptr)) {
      throw systemError(bilingual("浏览器已关闭管道", "the browser closed its pipe"), GetLastError());
    }
    done += wrote;
  }
}

std::optional<std::string> ChildProcess::receive(int wait_ms) {
  if (!inner_->from_child) return std::nullopt;
  // Anonymous pipes have no overlapped reads: look, then read what is there.
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::milliseconds(wait_ms);
  while (true) {
    DWORD available = 0;
    if (!PeekNamedPipe(inner_->from_child, nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
    if (available > 0) {
      std::string bytes(available < (1u << 20) ? available : (1u << 20), '\0');
      DWORD got = 0;
      if (!ReadFile(inner_->from_child, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) return std::nullopt;
      bytes.resize(got);
      return bytes;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::string();
    // The first moments only yield: an answer usually comes within a millisecond.
    if (now - start < std::chrono::milliseconds(2)) {
      SwitchToThread();
    } else {
      Sleep(1);
    }
  }
}

std::string ChildProcess::errorTail() { return inner_->error_stream.text(); }

void ChildProcess::stop(int grace_ms) {
  if (inner_->reaped) return;
  inner_->reaped = true;
  const HANDLE process = inner_->process;
  // The pipe closing is the browser's own sign to end; what is left then ends with the Job.
  closeHandle(inner_->to_child);
  if (waitable(process)) WaitForSingleObject(process, static_cast<DWORD>(grace_ms));
  if (inner_->job) {
    TerminateJobObject(inner_->job, 1);
  } else if (waitable(process)) {
    TerminateProcess(process, 1);
  }
  if (waitable(process)) WaitForSingleObject(process, 5000);
  forgetEndingAction(inner_->ending_handle);
  if (inner_->job) CloseHandle(inner_->job);
  if (process) CloseHandle(process);
  inner_->job = nullptr;
  inner_->process = nullptr;
  inner_->error_stream.awaitEnd();
}

std::optional<std::string> environmentVariable(const std::string& name) {
  const std::wstring wide_name = wideFromUtf8(name);
  SetLastError(0);
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD got = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(got < size ? got : 0);
  return utf8FromWide(value);
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  if (wchar_t* current = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = current; *entry; entry += wcslen(entry) + 1) entries.push_back(utf8FromWide(entry));
    FreeEnvironmentStringsW(current);
  }
  return entries;
}

// Windows has no root: the browser runs as the user.
std::optional<Account> helperAccount() { return std::nullopt; }

// Chromium runs sandboxed for a normal Windows user: there is no root on Windows. Under wine,
// though, a Linux Chromium behind a test relay runs as the Linux user, and as root that one
// refuses to start without --no-sandbox, as on Linux.
bool runningAsRoot() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const bool under_wine = ntdll && GetProcAddress(ntdll, "wine_get_version");
  if (!under_wine) return false;
  wchar_t user[64];
  const DWORD n = GetEnvironmentVariableW(L"WINEUSERNAME", user, 64);
  return n > 0 && n < 64 && std::wstring(user, n) == L"root";
}

