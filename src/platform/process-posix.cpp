// process-posix.cpp: the browser process on POSIX: forked into its own process group with the control
// pipe as descriptors 3 and 4 and nothing else of ours, as an unprivileged account when we run as root.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include "common/messages.h"
#include "platform/ending.h"
#include "platform/error_reader.h"
#include "platform/watchdog.h"

extern char** environ;

namespace {

std::runtime_error systemError(const std::string& what, int err) {
  return std::runtime_error(what + ": " + std::strerror(err));
}

std::runtime_error pipeError(int err) {
  return systemError(bilingual("无法建立到浏览器的管道", "cannot make a pipe to the browser") + ": pipe", err);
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

struct Pipe {
  int read = -1;
  int write = -1;
};

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A pipe whose ends sit above the descriptors the child is given, so that placing them at
// 2, 3 and 4 in the child never overwrites one that is still to be placed.
Pipe highPipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw pipeError(errno);
  Pipe p;
  p.read = fcntl(ends[0], F_DUPFD_CLOEXEC, 10);
  p.write = fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
  const int err = errno;
  close(ends[0]);
  close(ends[1]);
  if (p.read < 0 || p.write < 0) {
    closeFd(p.read);
    closeFd(p.write);
    throw pipeError(err);
  }
  return p;
}

// In the child: every descriptor from 5 up closes at exec.
void closeTheRestAtExec() {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 5U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0) return;
#endif
  rlimit limit{};
  rlim_t top = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  if (top > 65536) top = 65536;
  for (rlim_t fd = 5; fd < top; ++fd) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

}  // namespace

struct ChildProcess::Inner {
  bool reaped = false;
  int ending_handle = 0;
  int to_child = -1;    // the child's descriptor 3
  int from_child = -1;  // the child's descriptor 4
  int error_read = -1;  // the child's error stream
  ErrorReader error_stream;  // drained into its last lines
};

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& args,
                           const ChildSetup& setup)
    : inner_(std::make_unique<Inner>()) {
  // Checked here, so that a missing file fails with a message that names the path.
  struct stat st {};
  const std::string cannot_run = bilingual("无法运行", "cannot run") + " " + executable;
  if (stat(executable.c_str(), &st) != 0) throw systemError(cannot_run, errno);
  if (!S_ISREG(st.st_mode)) throw systemError(cannot_run, EACCES);

  // Everything the child needs is made before fork: between fork and exec the child of a
  // threaded process may only make async-signal-safe calls.
  std::vector<std::string> environment = setup.environment;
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
  Pipe report = highPipe(), go, commands, answers, errors;
  try {
    go = highPipe();
    commands = highPipe();
    answers = highPipe();
    errors = highPipe();
  } catch (...) {
    for (Pipe* p : {&report, &go, &commands, &answers, &errors}) {
      closeFd(p->read);
      closeFd(p->write);
    }
    throw;
  }

  pid_t pid = -1;
  int fork_err = 0;
  {
    // An ending signal waits until the child and its clean-up are made together.
    EndingHold hold;
    pid = fork();
    if (pid < 0) fork_err = errno;
    if (pid == 0) {
      char byte = 0;
      ssize_t got_go;
      while ((got_go = read(go.read, &byte, 1)) < 0 && errno == EINTR) {
      }
      if (got_go != 1) _exit(127);
      // Own process group (so stop can reach the browser's helpers too), a clean signal state
      // whatever the parent blocked or ignored, and output kept off the console.
      setpgid(0, 0);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      int err = null < 0 ? errno : 0;
      // dup2 clears close-on-exec on the copies: these five are all the child keeps.
      if (!err && (dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(errors.write, 2) < 0 ||
                   dup2(commands.read, 3) < 0 || dup2(answers.write, 4) < 0)) {
        err = errno;
      }
      if (!err) closeTheRestAtExec();
      // Groups first, then the group id, then the user id: each needs the privilege the next
      // drops. Raw system calls: they change this thread only, which is all the child has.
      if (!err && drop &&
          (syscall(SYS_setgroups, 1, &gid) != 0 || syscall(SYS_setresgid, gid, gid, gid) != 0 ||
           syscall(SYS_setresuid, uid, uid, uid) != 0)) {
        err = errno;
      }
      if (!err && drop && uid != 0 && syscall(SYS_setresuid, 0, 0, 0) == 0) err = EPERM;  // not really dropped
      if (!err) {
        // A script (Debian's chromium is one) runs through its interpreter, as with any exec.
        execve(argv[0], argv.data(), envp.data());
        err = errno;
      }
      [[maybe_unused]] ssize_t n = write(report.write, &err, sizeof err);
      _exit(127);
    }
    if (pid > 0) {
      // In the parent too, so the group exists before anyone signals it. The child sits in its
      // own group, so Ctrl+C at the terminal does not reach it: when a signal ends the program,
      // the group goes first; when the program dies otherwise, the watchdog ends it.
      setpgid(pid, pid);
      inner_->ending_handle = addEndingAction([pid] { kill(-pid, SIGKILL); });
      watchProcessGroup(pid);
    }
  }
  for (int* fd : {&go.read, &report.write, &commands.read, &answers.write, &errors.write}) closeFd(*fd);
  if (pid < 0) {
    for (int* fd : {&go.write, &report.read, &commands.write, &answers.read, &errors.read}) closeFd(*fd);
    throw systemError(bilingual("无法启动", "cannot start") + " " + executable, fork_err);
  }
  [[maybe_unused]] ssize_t sent = write(go.write, "g", 1);
  closeFd(go.write);
  int child_err = 0;
  ssize_t got;
  while ((got = read(report.read, &child_err, sizeof child_err)) < 0 && errno == EINTR) {
  }
  closeFd(report.read);
  if (got > 0) {
    // The child has not run anything: its group is just itself, and it is still unreaped.
    forgetEndingAction(inner_->ending_handle);
    forgetProcessGroup(pid);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    for (int* fd : {&commands.write, &answers.read, &errors.read}) closeFd(*fd);
    throw systemError(bilingual("无法启动", "cannot start") + " " + executable, child_err);
  }
  pid_ = pid;
  inner_->to_child = commands.write;
  inner_->from_child = answers.read;
  inner_->error_read = errors.read;
  // A write to a browser that has gone must fail with EPIPE, not end this program.
  signal(SIGPIPE, SIG_IGN);
  inner_->error_stream.start([fd = errors.read](char* buf, std::size_t size) -> long {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) return 0;  // nothing yet, or a signal came
    const ssize_t n = read(fd, buf, size);
    if (n < 0 && errno == EINTR) return 0;
    return n > 0 ? static_cast<long>(n) : -1;
  });
}

ChildProcess::~ChildProcess() {
  stop(1000);
  inner_->error_stream.stop();
  for (int* fd : {&inner_->to_child, &inner_->from_child, &inner_->error_read}) closeFd(*fd);
}

bool ChildProcess::running() {
  if (pid_ <= 0 || inner_->reaped) return false;
  return !hasExited(pid_);
}

void ChildProcess::send(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (inner_->to_child < 0) throw std::runtime_error(bilingual("浏览器已关闭管道", "the browser closed its pipe"));
    const ssize_t n = write(inner_->to_child, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw systemError(bilingual("浏览器已关闭管道", "the browser closed its pipe"), errno);
    done += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> ChildProcess::receive(int wait_ms) {
  if (inner_->from_child < 0) return std::nullopt;
  pollfd p{inner_->from_child, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw systemError(bilingual("无法等待浏览器的回答", "cannot wait for the browser's answer") + ": poll", errno);
    if (ready == 0) return std::string();
    char buf[65536];
    const ssize_t n = read(inner_->from_child, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }
}

std::string ChildProcess::errorTail() { return inner_->error_stream.text(); }

void ChildProcess::stop(int grace_ms) {
  if (pid_ <= 0 || inner_->reaped) return;
  // The pipe closing is the browser's own sign to end.
  closeFd(inner_->to_child);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  while (!hasExited(pid_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Whatever is still in the group (the browser or a helper it left behind) goes now; the
  // leader is not reaped yet, so the group id is still ours.
  kill(-pid_, SIGKILL);
  // Before the reap: after it the group id could be reused by a stranger.
  forgetEndingAction(inner_->ending_handle);
  forgetProcessGroup(pid_);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  inner_->reaped = true;
  inner_->error_stream.awaitEnd();
}

bool runningAsRoot() {
  return geteuid() == 0;
}

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) entries.emplace_back(*e);
  return entries;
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
  return std::nullopt;  // no unprivileged account to be found: the browser stays root
}
