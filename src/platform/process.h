// process.h: starting and stopping a helper process (the driver), per OS.
#pragma once

#include <string>
#include <vector>

// A child process with its output kept off the console. The destructor stops it.
class ChildProcess {
 public:
  // env: "NAME=value" entries set on top of this program's environment.
  ChildProcess(const std::string& executable, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {});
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
};

bool runningAsRoot();

// A loopback TCP port that was free a moment ago.
int freeLoopbackPort();
