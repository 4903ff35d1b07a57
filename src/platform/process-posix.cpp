// process-posix.cpp: the driver process on POSIX: forked into its own process group, output to /dev/null,
// as an unprivileged account when we run as root.
#include "platform/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/ending.h"
#include "platform/private_folder-posix.h"
#include "platform/watchdog.h"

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
                           const ChildSetup& setup) {
  // Opened here, so that a missing file fails with a message that names the path, and what
  // starts is this file (through its private folder when it lies in one).
  const std::optional<int> inside = openInsidePrivateFolder(executable, O_RDONLY);
  const int exe_fd = inside ? *inside : open(executable.c_str(), O_RDONLY | O_CLOEXEC);
  if (exe_fd < 0) throw systemError("无法运行 (cannot run) " + executable, errno);
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } exe_closer{exe_fd};

  // Everything the child needs is made before fork: between fork and exec the child of a
  // threaded process may only make async-signal-safe calls.
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (const std::string& change : setup.environment) {
    const std::string name = change.substr(0, change.find('=') + 1);
    std::erase_if(environment, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    environment.push_back(change);
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_copies{executable};
  arg_copies.insert(arg_copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : arg_copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const bool drop = setup.account.has_value();
  const uid_t uid = drop ? setup.account->uid : 0;
  const gid_t gid = drop ? setup.account->gid : 0;

  // The child reports a failure before exec through report; exec closes it. It waits for a
  // byte on go, sent once its clean-up is registered here and with the watchdog: a program
  // killed in between leaves no child behind (the child then reads the end of go and leaves).
  int report[2];
  int go[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw systemError("pipe", errno);
  if (pipe2(go, O_CLOEXEC) != 0) {
    const int err = errno;
    close(report[0]);
    close(report[1]);
    throw systemError("pipe", err);
  }

  pid_t pid = -1;
  int fork_err = 0;
  {
    // An ending signal waits until the child and its clean-up are made together.
    EndingHold hold;
    pid = fork();
    if (pid < 0) fork_err = errno;
    if (pid == 0) {
      close(go[1]);
      char byte = 0;
      ssize_t got_go;
      while ((got_go = read(go[0], &byte, 1)) < 0 && errno == EINTR) {
      }
      if (got_go != 1) _exit(127);
      // Own process group (so stop can reach the browser too), a clean signal state whatever
      // the parent blocked or ignored, and output kept off the console.
      setpgid(0, 0);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      const int null = open("/dev/null", O_RDWR);
      int err = null < 0 ? errno : 0;
      if (!err && (dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)) err = errno;
      // Groups first, then the group id, then the user id: each needs the privilege the next
      // drops. Raw system calls: they change this thread only, which is all the child has.
      if (!err && drop &&
          (syscall(SYS_setgroups, 1, &gid) != 0 || syscall(SYS_setresgid, gid, gid, gid) != 0 ||
           syscall(SYS_setresuid, uid, uid, uid) != 0)) {
        err = errno;
      }
      if (!err && drop && uid != 0 && syscall(SYS_setresuid, 0, 0, 0) == 0) err = EPERM;  // not really dropped
      if (!err) {
        // Kept open through exec: a script's interpreter reads the script through it.
        fcntl(exe_fd, F_SETFD, 0);
        fexecve(exe_fd, argv.data(), envp.data());
        err = errno;
      }
      [[maybe_unused]] ssize_t n = write(report[1], &err, sizeof err);
      _exit(127);
    }
    if (pid > 0) {
      // In the parent too, so the group exists before anyone signals it. The child sits in its
      // own group, so Ctrl+C at the terminal does not reach it: when a signal ends the program,
      // the group goes first; when the program dies otherwise, the watchdog ends it.
      setpgid(pid, pid);
      ending_handle_ = onEnding([pid] { kill(-pid, SIGKILL); });
      watchProcessGroup(pid);
    }
  }
  close(go[0]);
  close(report[1]);
  if (pid < 0) {
    close(go[1]);
    close(report[0]);
    throw systemError("无法启动 (cannot start) " + executable, fork_err);
  }
  [[maybe_unused]] ssize_t sent = write(go[1], "g", 1);
  close(go[1]);
  int child_err = 0;
  ssize_t got;
  while ((got = read(report[0], &child_err, sizeof child_err)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got > 0) {
    // The child has not run anything: its group is just itself, and it is still unreaped.
    forgetEnding(ending_handle_);
    forgetProcessGroup(pid);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw systemError("无法启动 (cannot start) " + executable, child_err);
  }
  pid_ = pid;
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
  forgetProcessGroup(pid_);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

bool runningAsRoot() {
  return geteuid() == 0;
}

namespace {

// A whole decimal number, or nothing.
std::optional<unsigned> idFrom(const char* text) {
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end || errno || text[0] == '-' || text[0] == '+' || value > 0xfffffffeUL) return std::nullopt;
  return static_cast<unsigned>(value);
}

}  // namespace

std::optional<Account> helperAccount() {
  if (!runningAsRoot()) return std::nullopt;
  // The user who ran "sudo", when the variables name a real user that is not root.
  const std::optional<unsigned> sudo_uid = idFrom(std::getenv("SUDO_UID"));
  const std::optional<unsigned> sudo_gid = idFrom(std::getenv("SUDO_GID"));
  if (sudo_uid && *sudo_uid != 0 && sudo_gid && *sudo_gid != 0 && getpwuid(*sudo_uid) != nullptr) {
    return Account{*sudo_uid, *sudo_gid};
  }
  const passwd* nobody = getpwnam("nobody");
  if (nobody && nobody->pw_uid != 0 && nobody->pw_gid != 0) return Account{nobody->pw_uid, nobody->pw_gid};
  return std::nullopt;  // no unprivileged account to be found: helpers stay root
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
