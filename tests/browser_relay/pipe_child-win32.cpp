// pipe_child-win32.cpp: the descriptor table in lpReserved2 (a count, one flag byte per descriptor,
// one handle per descriptor), read without blocking past a limit through PeekNamedPipe.
#include "pipe_child-win32.h"

#include <cstring>
#include <stdexcept>

#include "platform/child_command_line-win32.h"
#include "platform/text-win32.h"

namespace {

constexpr unsigned char kOpen = 0x01;  // the C runtime's FOPEN
constexpr unsigned char kPipe = 0x08;  // FPIPE

// Takes over `handle`: the original is closed and only the inheritable duplicate lives on. The
// pipes are created without security attributes, so our own ends stay out of the child; if it
// inherited the write end of its own input, closeInput() would never show it an end.
HANDLE inheritableCopy(HANDLE handle) {
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
  CloseHandle(handle);
  return copy;
}

// Bytes waiting in a pipe: 0 when none, -1 when it has ended.
long long available(HANDLE pipe) {
  DWORD bytes = 0;
  // A failed peek counts as the end of the pipe, which lets both polling loops tell "nothing yet"
  // from "no more".
  return PeekNamedPipe(pipe, nullptr, 0, nullptr, &bytes, nullptr) ? static_cast<long long>(bytes) : -1;
}

}  // namespace

PipeChild::PipeChild(const std::string& executable, const std::vector<std::string>& args) {
  HANDLE child_in = nullptr, child_out = nullptr, child_error = nullptr;
  if (!CreatePipe(&child_in, &to_child_, nullptr, 0) || !CreatePipe(&from_child_, &child_out, nullptr, 0) ||
      !CreatePipe(&error_stream_, &child_error, nullptr, 0)) {
    throw std::runtime_error("CreatePipe: " + windowsErrorText(GetLastError()));
  }
  child_in = inheritableCopy(child_in);
  child_out = inheritableCopy(child_out);
  child_error = inheritableCopy(child_error);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr);

  // Descriptors 0-2 come from the standard handles below; 3 and 4 are the pipe.
  constexpr int count = 5;
  const unsigned char flags[count] = {0, 0, 0, kOpen | kPipe, kOpen | kPipe};
  const HANDLE handles[count] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, child_in, child_out};
  // With 8-byte handles this is 4 + 5 + 40 = 49 bytes, and the handles begin at offset 9,
  // unaligned, hence the memcpy calls.
  std::vector<unsigned char> table(sizeof(int) + count + count * sizeof(HANDLE));
  std::memcpy(table.data(), &count, sizeof(int));
  std::memcpy(table.data() + sizeof(int), flags, count);
  std::memcpy(table.data() + sizeof(int) + count, handles, sizeof handles);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  startup.hStdOutput = child_error;
  startup.hStdError = child_error;
  startup.cbReserved2 = static_cast<WORD>(table.size());
  startup.lpReserved2 = table.data();
  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), args.begin(), args.end());
  // Kept in a mutable string because CreateProcessW may write into its command line buffer.
  std::wstring command_line = wideFromUtf8(windowsCommandLine(argv));
  PROCESS_INFORMATION info{};
  const bool started = CreateProcessW(wideFromUtf8(executable).c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &info);
  // Saved before the CloseHandle calls below can overwrite it.
  const DWORD error = GetLastError();
  // Our copies of the child's ends must go, or its exit would not end the pipes and receive()
  // would wait out its full limit.
  for (HANDLE h : {child_in, child_out, child_error, null_in}) CloseHandle(h);
  if (!started) {
    // The destructor does not run when a constructor throws, so our ends are closed here.
    for (HANDLE h : {to_child_, from_child_, error_stream_}) CloseHandle(h);
    throw std::runtime_error("cannot run " + executable + ": " + windowsErrorText(error));
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  // Drains the error stream continuously so that a full pipe cannot stall the child. It peeks
  // before reading, since a blocked ReadFile would not notice `stop_` and the join would hang.
  error_reader_ = std::thread([this] {
    char buffer[4096];
    long long waiting;
    while (!stop_ && (waiting = available(error_stream_)) >= 0) {
      DWORD n = 0;
      if (waiting > 0 && ReadFile(error_stream_, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        std::lock_guard<std::mutex> lock(error_mutex_);
        error_text_.append(buffer, n);
      } else {
        Sleep(10);
      }
    }
  });
}

// The reader thread must be joined before the handles close, because it still peeks at
// `error_stream_`.
PipeChild::~PipeChild() {
  terminate();
  stop_ = true;
  error_reader_.join();
  for (HANDLE h : {process_, to_child_, from_child_, error_stream_}) {
    if (h) CloseHandle(h);
  }
}

bool PipeChild::send(const std::string& bytes) {
  DWORD written = 0;
  return to_child_ && WriteFile(to_child_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// One read may bring several messages or part of one, so bytes collect in `received_`. After
// "first\0second\0thi", two calls return "first" and "second"; "thi" stays until "rd\0" completes
// it. Buffered messages are returned even once the pipe has ended.
std::optional<std::string> PipeChild::receive(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (const size_t end = received_.find('\0'); end != std::string::npos) {
      std::string message = received_.substr(0, end);
      received_.erase(0, end + 1);
      return message;
    }
    const long long waiting = available(from_child_);
    if (waiting < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    if (waiting == 0) {
      Sleep(10);
      continue;
    }
    char buffer[65536];
    DWORD n = 0;
    if (!ReadFile(from_child_, buffer, sizeof buffer, &n, nullptr)) return std::nullopt;
    received_.append(buffer, n);
  }
}

void PipeChild::closeInput() {
  if (to_child_) CloseHandle(to_child_);
  // Makes later send() calls return false and keeps the destructor from closing the handle twice.
  to_child_ = nullptr;
}

void PipeChild::terminate() {
  // The zero wait only asks whether the child still runs; one that has already ended keeps its own
  // exit status.
  if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_, 1);
    // TerminateProcess returns before the process is gone, hence the bounded wait.
    WaitForSingleObject(process_, 10000);
  }
}

std::optional<DWORD> PipeChild::waitForExit(std::chrono::milliseconds limit) {
  DWORD status = 0;
  // The status is read only after the wait succeeds, so a running child's STILL_ACTIVE is not
  // mistaken for one.
  if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process_, &status)) {
    return std::nullopt;
  }
  return status;
}

std::string PipeChild::errorText() {
  std::lock_guard<std::mutex> lock(error_mutex_);
  // Returns a copy made under the lock, as the reader thread may still be appending.
  return error_text_;
}
