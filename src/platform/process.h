// process.h: starting and stopping a helper process (the driver), per OS.
#pragma once

#include <string>
#include <vector>

// A child process with its output kept off the console. The destructor stops it.
class ChildProcess {
 public:
  ChildProcess(const std::string& executable, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  bool running();
  // Asks the process to end, waits up to grace_ms, then kills it and everything it started.
  void stop(int grace_ms);

 private:
  int pid_ = -1;
  bool reaped_ = false;
  int ending_handle_ = 0;
  // Windows: the process and the Job object that holds it and what it starts.
  void* handle_ = nullptr;
  void* job_ = nullptr;
};

bool runningAsRoot();

// A loopback TCP port that was free a moment ago.
int freeLoopbackPort();
