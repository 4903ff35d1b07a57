// process.h: starting and stopping a helper process (the driver), and the account helpers run as, per OS.
#pragma once

#include <optional>
#include <string>
#include <vector>

// An account other than ours, for helper processes.
struct Account {
  unsigned uid = 0;
  unsigned gid = 0;
};

// The account helper processes (the driver and the browser it starts) run as instead of ours.
// Running as root: an unprivileged one, the user who invoked sudo (SUDO_UID, SUDO_GID) when
// those name a real user other than root, else "nobody". Otherwise none: helpers run as we do.
// Windows: always none.
std::optional<Account> helperAccount();

// How a child starts, beyond its executable and arguments.
struct ChildSetup {
  // "NAME=value" entries set on top of this process's environment.
  std::vector<std::string> environment;
  // Run as this account (no supplementary groups) instead of ours.
  std::optional<Account> account;
};

// A child process with its output kept off the console. The destructor stops it. An executable
// inside a PrivateFolder is started from that folder, whatever its name names by now.
class ChildProcess {
 public:
  ChildProcess(const std::string& executable, const std::vector<std::string>& args, const ChildSetup& setup = {});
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
