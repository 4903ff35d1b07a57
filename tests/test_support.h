// test_support.h: what every test file shares: files and folders, scoped settings, a loopback
// HTTP server on a thread, running a built program, and reading /proc.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/messages.h"  // the pause and closing texts the runs are checked against
#include "platform/process.h"

namespace httplib {
class Server;
}

// ---- files and folders ----

std::string readFile(const std::string& path);
// A new empty folder in the temporary folder, named prefix-<process>-<count>; the caller removes it.
std::filesystem::path newTempFolder(const std::string& prefix);
// Bytes with a period of 251 (a seed shifts them), so a lost, doubled or misplaced piece of a
// download shows.
std::string patterned(std::size_t size, unsigned seed = 0);
void writeFile(const std::string& path, const std::string& bytes);
// Names of the entries of a folder.
std::set<std::string> filesIn(const std::string& folder);
// A fresh empty folder under /tmp that others can enter but not list.
std::string makeTempFolder();

// A fresh temporary folder as the working folder for one scope; removed afterwards.
// A tmpfs of its own (size as mount takes it: "4m") at path, made if missing, for a disk smaller
// than what a test writes; unmounted on the way out. Mounting needs root: mounted says whether it is.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& path, const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  // A new size for the mounted disk, keeping what it holds.
  bool resize(const std::string& size);

  const std::filesystem::path path;
  bool mounted = false;
};

class ScopedWorkingFolder {
 public:
  ScopedWorkingFolder();
  ~ScopedWorkingFolder();
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;
  const std::string& path() const { return folder_; }

 private:
  std::filesystem::path saved_;
  std::string folder_;
};

// Sets (or, with nullptr, unsets) an environment variable for a scope, restoring it even when
// the test fails midway.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The Chromium the system package installed, as found by the build.
extern const char* const kSystemChromium;

// ---- a loopback HTTP server ----

// An httplib server on 127.0.0.1 (a free port, or the given one), listening in its own thread
// while it lives; routes sets it up before it listens.
class LoopbackServer {
 public:
  explicit LoopbackServer(const std::function<void(httplib::Server&)>& routes, int port = 0);
  // The same with a server made by the caller (a TLS one, say).
  LoopbackServer(std::unique_ptr<httplib::Server> server, const std::function<void(httplib::Server&)>& routes);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  LoopbackServer(const std::function<void(httplib::Server&)>& routes, int port, std::unique_ptr<httplib::Server> server);
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::thread thread_;
};

// A loopback port with nothing listening on it.
int closedPort();

// ---- running a built program ----

struct ProgramRun {
  int status = -1;  // exit status, or -1 when a signal ended it
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
  bool timed_out = false;
};

// A signal sent to a running program once its standard output holds a text, as Ctrl-C would.
struct InterruptWhen {
  std::string out_has;
  int signal = 2;  // SIGINT
};

// Windows text mode ends lines with "\r\n": the text with every "\r" taken out, to compare lines.
std::string withoutCarriageReturns(std::string text);

// Replies as typed at the console: each followed by Enter.
std::string typedReplies(const std::vector<std::string>& replies);

// Runs executable with args in folder, input on its standard input; kills it after timeout_s.
// env entries ("NAME=value") are set on top of this process's environment.
ProgramRun runProgram(const std::string& executable, const std::string& input, const std::string& folder,
                      int timeout_s = 120, const std::vector<std::string>& env = {},
                      const std::vector<std::string>& args = {}, const std::optional<InterruptWhen>& interrupt = {});

// Starts the program with its standard input a pipe held open, so that it waits at the
// first question; its output goes to a file, or with piped_output its standard output to a
// pipe whose read end the test holds (and its error stream to the file).
struct WaitingProgram {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

WaitingProgram startWaiting(const std::string& exe, const std::string& folder, const std::string& out,
                            const std::vector<std::string>& env = {}, bool piped_output = false);

// This process's environment with the "NAME=value" entries of changes set on top.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);

// Makes this process adopt orphaned descendants, so processes a run left behind can be found.
void adoptOrphans();

// Pids of live processes (not zombies) whose parent is this process, after reaping zombies;
// waits up to wait_ms for stragglers to end first.
std::vector<int> leftoverChildren(int wait_ms = 3000);

// ---- /proc ----

struct ProcStat {
  int ppid = 0;
  char state = '?';
  unsigned long long start_time = 0;  // tells a reused pid from the original process
};

std::optional<ProcStat> readStat(int pid);
// Every process now, by pid.
std::map<int, ProcStat> allProcesses();
// The process and all its descendants, as they are now.
std::map<int, ProcStat> processTree(int root);
// The command line of a process, one entry per argument.
std::vector<std::string> commandLine(int pid);
// The user ids of a process (real, effective, saved, file system), from its status; empty when gone.
std::vector<unsigned> processUids(int pid);

// The ids of a local account, copied at once (getpwnam's answer lives until its next call);
// nothing when the system has no such account.
std::optional<Account> accountNamed(const std::string& name);
