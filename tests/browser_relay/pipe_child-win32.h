// pipe_child-win32.h: for the tests, a Windows program started with a pipe on its C runtime
// descriptors 3 and 4 (the table C runtimes pass in STARTUPINFO's lpReserved2), the way a browser
// started with --remote-debugging-pipe gets it, and its error stream collected in memory.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class PipeChild {
 public:
  // Starts `executable` (a Windows path, UTF-8) with `args`; throws when it cannot start.
  PipeChild(const std::string& executable, const std::vector<std::string>& args);
  // Ends the child if it still runs, and closes every handle.
  ~PipeChild();
  PipeChild(const PipeChild&) = delete;
  PipeChild& operator=(const PipeChild&) = delete;

  // Writes to the child's descriptor 3; false when the pipe is closed.
  bool send(const std::string& bytes);
  // The next NUL-terminated message from its descriptor 4, NUL left off; nothing when the pipe
  // ends or `limit` passes first.
  std::optional<std::string> receive(std::chrono::milliseconds limit);
  // Closes our end of its descriptor 3: the child reads the end of its input.
  void closeInput();
  void terminate();
  // Its exit status once it has ended within `limit`.
  std::optional<DWORD> waitForExit(std::chrono::milliseconds limit);
  // What it has written to its error stream so far.
  std::string errorText();

 private:
  HANDLE process_ = nullptr;
  HANDLE to_child_ = nullptr;
  HANDLE from_child_ = nullptr;
  HANDLE error_stream_ = nullptr;
  std::string received_;
  std::mutex error_mutex_;
  std::string error_text_;
  std::atomic<bool> stop_{false};
  std::thread error_reader_;
};
