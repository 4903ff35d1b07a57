// process-posix.cpp: the driver process on POSIX: spawned in its own process group, output to /dev/null.
#include "platform/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/ending.h"

extern char** environ;

namespace {

std::runtime_error systemError(const std::string& what, int err) {
  return std::runtime_error(what + ": " + std::strerror(err));
}

// Whether the child has ended, without reaping it: while it is an unreaped zombie its
// pid (and so its process group id) cannot be reused, which keeps the group kill safe.
bool hasExited(int pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;  // already gone: nothing left to wait for
  }
  return info.si_pid == pid;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  // posix_spawn may report a missing file only as an exit status, so check first
  // to fail with a message that names the path.
  if (access(executable.c_str(), X_OK) != 0) {
    throw systemError("无法运行 (cannot run) " + executable, errno);
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& change : env) replaced = replaced || change.rfind(name, 0) == 0;
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  // Own process group (so stop can reach the browser too), and a clean signal state
  // whatever the parent blocked or ignored.
  sigset_t no_signals;
  sigset_t default_signals;
  sigemptyset(&no_signals);
  sigfillset(&default_signals);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &no_signals);
  posix_spawnattr_setsigdefault(&attr, &default_signals);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int err = posix_spawn(&pid, executable.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) throw systemError("无法启动 (cannot start) " + executable, err);
  pid_ = pid;
  // The child sits in its own group, so Ctrl+C at the terminal does not reach it: when a
  // signal ends the program, the group goes first.
  ending_handle_ = onEnding([pid] { kill(-pid, SIGKILL); });
}

ChildProcess::~ChildProcess() {
  stop(1000);
}

bool ChildProcess::running() {
  if (pid_ <= 0 || reaped_) return false;
  return !hasExited(pid_);
}

void ChildProcess::stop(int grace_ms) {
  if (pid_ <= 0 || reaped_) return;

  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  while (!hasExited(pid_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Whatever is still in the group (a browser the driver left behind, or the driver
  // itself) goes now; the leader is not reaped yet, so the group id is still ours.
  kill(-pid_, SIGKILL);
  // Before the reap: after it the group id could be reused by a stranger.
  forgetEnding(ending_handle_);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

bool runningAsRoot() {
  return geteuid() == 0;
}

int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw systemError("socket", errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    close(fd);
    throw systemError("cannot find a free loopback port", err);
  }
  close(fd);
  return ntohs(addr.sin_port);
}
