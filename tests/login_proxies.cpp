// login_proxies.cpp: tinyproxy and danted started for a test, and dante's account.
#include "login_proxies.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

// Runs a proxy program as a child process for as long as an object lives, and makes a system
// account whose password a proxy can check. The factories pick a port and build a configuration;
// the constructor writes it to a temporary folder, forks, and probes the port until it answers.
// The destructor ends the process group before it removes the folder. An account is likewise
// removed by the object that holds it.
bool listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the handshake for a listening socket, so this succeeds even before the
  // program accepts; the probe is closed unused.
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// The tool's own place, whatever PATH holds.
std::string installed(const std::string& name) {
  for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
    if (::access((folder + name).c_str(), X_OK) == 0) return folder + name;
  throw std::runtime_error(name + " is not installed (./setup.sh installs it)");
}

}  // namespace

ProxyDaemon::ProxyDaemon(const std::string& program, const std::string& config_name, const std::string& config)
    : folder_(makeTempFolder()) {
  // The first line of config is the port alone, put there by the factories: "8081\nPort 8081\n..."
  // gives port_ 8081 and a body that starts at "Port".
  port_ = std::stoi(config.substr(0, config.find('\n')));
  const std::string body = config.substr(config.find('\n') + 1);
  const std::string config_path = folder_ + "/" + config_name;
  writeFile(config_path, body);
  // Its account (nobody, when it drops root) reads its configuration.
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
  std::vector<std::string> args = {program};
  // tinyproxy's -d keeps it in the foreground, and danted stays there unless given -D, so the pid
  // from fork remains the daemon's own for waitpid and kill.
  if (config_name == "tinyproxy.conf") args.insert(args.end(), {"-d", "-c", config_path});
  else args.insert(args.end(), {"-f", config_path, "-p", folder_ + "/pid"});
  std::vector<char*> argv;
  // These point into the strings of args, which must stay unchanged until execv; the null pointer
  // marks the end of the list.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out_path = folder_ + "/output";
  pid_ = fork();
  if (pid_ == 0) {
    // Both sides of the fork set the group, so it exists whichever runs first; the destructor
    // signals the group by -pid_.
    setpgid(0, 0);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(argv[0], argv.data());
    // Reached only when execv failed. _exit skips the exit handlers and stream buffers copied from
    // the parent, which sees the child as ended at start.
    _exit(127);
  }
  setpgid(pid_, pid_);
  // Up in well under a second; a bounded wait for a loaded machine.
  for (int i = 0; i < 300 && !listening(port_); ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error(program + " ended at start: " + output());
    }
    // 300 rounds of 100 ms bound the wait to about 30 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!listening(port_)) throw std::runtime_error(program + " does not listen: " + output());
}

ProxyDaemon::~ProxyDaemon() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    // SIGTERM gets 100 rounds of 50 ms, about 5 seconds, before SIGKILL.
    int status = 0;
    // The group's other processes are its children: they go with it, reaped by the fixture.
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(-pid_, SIGKILL);
    // Blocks until a killed child is reaped; if the loop already reaped it, this fails at once and
    // changes nothing.
    waitpid(pid_, &status, 0);
  }
  // With an error code remove_all reports a failure instead of throwing; an exception leaving a
  // destructor would end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string ProxyDaemon::output() const { return readFile(folder_ + "/output"); }

std::unique_ptr<ProxyDaemon> ProxyDaemon::tinyproxy(const std::string& user, const std::string& password) {
  const int port = closedPort();
  std::string config = std::to_string(port) + "\n" + "Port " + std::to_string(port) +
                       "\nListen 127.0.0.1\nBind " + kProxyOutgoingAddress +
                       "\nTimeout 60\nMaxClients 64\nLogLevel Info\nBasicAuth " + user + " " + password + "\n";
  // It refuses to keep root.
  if (geteuid() == 0) config += "User nobody\nGroup nogroup\n";
  // The constructor is private, so make_unique could not call it. The name "tinyproxy.conf" also
  // selects the command-line form there.
  return std::unique_ptr<ProxyDaemon>(new ProxyDaemon(installed("tinyproxy"), "tinyproxy.conf", config));
}

std::unique_ptr<ProxyDaemon> ProxyDaemon::dante() {
  const int port = closedPort();
  // The log goes to stderr, which the child redirects to the file output() reads. Dante needs both
  // rules: the client rule admits the connection, the socks rule the request, here only connect.
  const std::string config = std::to_string(port) + "\n" + "logoutput: stderr\n" +
                             "internal: 127.0.0.1 port = " + std::to_string(port) + "\n" +
                             "external: " + kProxyOutgoingAddress + "\n" +
                             "clientmethod: none\n"
                             "socksmethod: username\n"
                             "user.privileged: root\n"
                             "user.unprivileged: nobody\n"
                             "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                             "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect\n  log: error\n}\n";
  return std::unique_ptr<ProxyDaemon>(new ProxyDaemon(installed("danted"), "danted.conf", config));
}

std::optional<ScopedProxyAccount> ScopedProxyAccount::make(std::string& why) {
  if (geteuid() != 0) {
    why = "dante's username method checks a system account's password: only root may make one for the test";
    return std::nullopt;
  }
  std::random_device random;
  // The name is fixed so that a leftover account can be found and removed; hence only one such
  // account can be in use at a time.
  const std::string user = "cdl-proxytest";
  // Characters a URL must escape, so the run shows they are decoded.
  const std::string password = "Pw@" + std::to_string(random() % 1000000) + "/x%";
  const std::string here = std::filesystem::temp_directory_path().string();
  // One left by a test that was killed midway.
  runProgram(installed("userdel"), "", here, 30, {}, {user});
  const ProgramRun made = runProgram(installed("useradd"), "", here, 30, {},
                                     {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", user});
  if (made.status != 0) {
    why = "useradd failed: " + made.err;
    return std::nullopt;
  }
  // Owns the account from here on: if chpasswd fails, the early return destroys this object and so
  // removes the account.
  ScopedProxyAccount account(user, password);
  const ProgramRun set = runProgram(installed("chpasswd"), user + ":" + password + "\n", here, 30);
  if (set.status != 0) {
    why = "chpasswd failed: " + set.err;
    return std::nullopt;
  }
  return account;
}

ScopedProxyAccount::ScopedProxyAccount(ScopedProxyAccount&& other) noexcept
    : user_(std::move(other.user_)), password_(std::move(other.password_)) {
  // A moved-from string may still hold text; the empty name tells the destructor that the account
  // now belongs to another object.
  other.user_.clear();
}

ScopedProxyAccount::~ScopedProxyAccount() {
  if (user_.empty()) return;
  runProgram(installed("userdel"), "", std::filesystem::temp_directory_path().string(), 30, {}, {user_});
}
