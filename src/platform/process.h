// process.h: starting and stopping the browser process with its control pipe, the account it runs as,
// and the environment it is given, per OS.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An account other than ours, for the browser.
struct Account {
  unsigned uid = 0;
  unsigned gid = 0;
};

// The account the browser runs as instead of ours. Running as root: an unprivileged one, the
// user who invoked sudo (SUDO_UID, SUDO_GID) when those name a real user other than root, else
// "nobody". Otherwise none: the browser runs as we do. Windows: always none.
std::optional<Account> helperAccount();

// This process's environment, "NAME=value" entries as UTF-8.
std::vector<std::string> currentEnvironment();
// One variable of it as UTF-8, nothing when it is not set. On Windows it is read as wide text:
// through the ANSI code page a path with Chinese in it would come as question marks.
std::optional<std::string> environmentVariable(const std::string& name);

// How a child starts, beyond its executable and arguments.
struct ChildSetup {
  // The child's whole environment, "NAME=value" entries; nothing else of ours reaches it.
  std::vector<std::string> environment;
  // Run as this account (no supplementary groups) instead of ours.
  std::optional<Account> account;
};

// A child process with a control pipe: its descriptor 3 reads what send() writes, and what it
// writes to its descriptor 4 comes back through receive() (on Windows, its C runtime
// descriptors 3 and 4). No other descriptor or handle of ours is open in it. Its standard input
// and output are the null device; the last lines of its error stream are kept in memory. It runs
// in a group of its own (a process group; on Windows a Job object) that stop() ends, as do an
// ending signal and, after a crash, the watchdog. The destructor stops it.
class ChildProcess {
 public:
  // Throws, naming executable, when it cannot be started.
  ChildProcess(const std::string& executable, const std::vector<std::string>& args, const ChildSetup& setup);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  bool running();
  // Writes all of bytes to the child's descriptor 3; throws when the child has closed it.
  void send(std::string_view bytes);
  // Waits up to wait_ms for bytes from the child's descriptor 4: some bytes, "" when none came
  // in time, nullopt once the child (and everything it started) has closed it.
  std::optional<std::string> receive(int wait_ms);
  // The last lines (a few KB at most) the child wrote to its error stream so far.
  std::string errorTail();
  // Waits up to grace_ms for the child to end by itself, then ends it and everything it started.
  void stop(int grace_ms);

  struct Inner;

 private:
  int pid_ = -1;
  std::unique_ptr<Inner> inner_;
};

bool runningAsRoot();
