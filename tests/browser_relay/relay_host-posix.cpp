// relay_host-posix.cpp: the Linux half of the test browser relay. browser-relay.exe starts it under
// wine with a one-time token in its environment; it connects back to the relay on loopback twice,
// presenting the token on each: one connection carries the DevTools pipe, the other Chromium's output
// and error streams. It starts this machine's Chromium with the pipe on its descriptors 3 and 4,
// carries bytes both ways until either side ends, and then ends Chromium's process group.
//
// Usage: browser-relay-host PORT [browser arguments...]   (token in COURSEDL_RELAY_TOKEN)
// COURSEDL_RELAY_CHROMIUM names the browser (default /usr/bin/chromium). "--remote-debugging-pipe"
// is added when missing, and "--no-sandbox" when running as root.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile sig_atomic_t browser_group = 0;

void fail(const std::string& what) {
  const std::string line = "browser-relay-host: " + what + ": " + std::strerror(errno) + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
  if (browser_group > 0) killpg(browser_group, SIGKILL);
  _exit(1);
}

// A signal to this helper must not leave Chromium behind.
void onSignal(int) {
  if (browser_group > 0) killpg(browser_group, SIGKILL);
  _exit(1);
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A connection to the relay that has presented the token and says what it carries.
int connectToRelay(int port, const std::string& token, const char* carries) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect to the relay");
  const std::string hello = token + " " + carries + "\n";
  if (!writeAll(fd, hello.data(), hello.size())) fail("send the token");
  return fd;
}

// Starts the browser in a process group of its own, with to_browser's read end as its descriptor
// 3 and from_browser's write end as its descriptor 4, nothing else of ours open in it.
pid_t startBrowser(const std::vector<std::string>& args, int to_browser[2], int from_browser[2]) {
  const char* named = std::getenv("COURSEDL_RELAY_CHROMIUM");
  const std::string browser = named && *named ? named : "/usr/bin/chromium";
  std::vector<std::string> argv{browser};
  bool has_pipe_switch = false, has_no_sandbox = false;
  for (const std::string& arg : args) {
    has_pipe_switch = has_pipe_switch || arg == "--remote-debugging-pipe";
    has_no_sandbox = has_no_sandbox || arg == "--no-sandbox";
    argv.push_back(arg);
  }
  if (!has_pipe_switch) argv.push_back("--remote-debugging-pipe");
  // Chromium refuses to start as root with its sandbox; the tests under wine run as root.
  if (geteuid() == 0 && !has_no_sandbox) argv.push_back("--no-sandbox");
  std::vector<char*> c_argv;
  for (std::string& arg : argv) c_argv.push_back(arg.data());
  c_argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    setpgid(0, 0);
    signal(SIGPIPE, SIG_DFL);
    const int null_fd = open("/dev/null", O_RDONLY);
    // Moved above 4 first, so no dup2 below overwrites a descriptor still needed.
    const int in = fcntl(to_browser[0], F_DUPFD, 10);
    const int out = fcntl(from_browser[1], F_DUPFD, 10);
    if (null_fd < 0 || in < 0 || out < 0 || dup2(null_fd, 0) < 0 || dup2(1, 2) < 0 || dup2(in, 3) < 0 ||
        dup2(out, 4) < 0) {
      _exit(127);
    }
    close_range(5, ~0U, 0);
    execv(browser.c_str(), c_argv.data());
    const std::string line = "browser-relay-host: cannot run " + browser + ": " + std::strerror(errno) + "\n";
    (void)!write(2, line.data(), line.size());
    _exit(127);
  }
  setpgid(pid, pid);
  close(to_browser[0]);
  close(from_browser[1]);
  return pid;
}

// Waits up to `limit` for the browser to end; true when it has been reaped.
bool waitForExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Carries bytes both ways until the relay's side or the browser's side ends.
void carry(int relay, int to_browser, int from_browser) {
  char buffer[65536];
  pollfd fds[2] = {{relay, POLLIN, 0}, {from_browser, POLLIN, 0}};
  while (true) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) {
      const ssize_t n = read(relay, buffer, sizeof buffer);
      if (n <= 0 || !writeAll(to_browser, buffer, static_cast<size_t>(n))) return;
    }
    if (fds[1].revents) {
      const ssize_t n = read(from_browser, buffer, sizeof buffer);
      if (n <= 0 || !writeAll(relay, buffer, static_cast<size_t>(n))) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [browser arguments...]\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) signal(s, onSignal);

  // Whatever wine left open in us stays out of Chromium.
  close_range(3, ~0U, 0);
  const char* given = std::getenv("COURSEDL_RELAY_TOKEN");
  const std::string token = given ? given : "";
  unsetenv("COURSEDL_RELAY_TOKEN");
  if (token.empty()) {
    errno = EINVAL;
    fail("COURSEDL_RELAY_TOKEN is not set");
  }
  const int port = std::atoi(argv[1]);
  const int relay = connectToRelay(port, token, "pipe");
  // Our own messages and Chromium's output reach the relay's error stream.
  const int errors = connectToRelay(port, token, "errors");
  if (dup2(errors, STDOUT_FILENO) < 0 || dup2(errors, STDERR_FILENO) < 0) fail("dup2");
  close(errors);

  int to_browser[2], from_browser[2];
  if (pipe2(to_browser, O_CLOEXEC) != 0 || pipe2(from_browser, O_CLOEXEC) != 0) fail("pipe");
  const pid_t pid = startBrowser(std::vector<std::string>(argv + 2, argv + argc), to_browser, from_browser);
  browser_group = pid;
  std::printf("browser-relay-host %d: Chromium started, process group %d\n", static_cast<int>(getpid()),
              static_cast<int>(pid));
  std::fflush(stdout);

  carry(relay, to_browser[1], from_browser[0]);

  // The end of its pipe makes Chromium close itself; the group goes after a bounded wait in any case.
  close(to_browser[1]);
  if (!waitForExit(pid, std::chrono::seconds(5))) {
    killpg(pid, SIGTERM);
    if (!waitForExit(pid, std::chrono::seconds(2))) killpg(pid, SIGKILL);
    waitForExit(pid, std::chrono::seconds(2));
  }
  killpg(pid, SIGKILL);  // helpers of the browser that outlived it
  browser_group = 0;
  close(from_browser[0]);
  close(relay);  // only now: the relay ends after the browser
  return 0;
}
