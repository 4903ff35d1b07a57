// test_support.cpp: the shared test helpers: files, scoped settings, a loopback server, fork/exec, /proc.
#include "test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <httplib.h>

// Backs the tests with real files, sockets and child processes. The scoped classes change state of
// the whole process, or mount a disk, in their constructors and undo it in their destructors. Both
// ways of starting a program merge the environment first, then fork, redirect the standard
// streams, change folder and exec; one waits and collects the output through files, the other
// hands the live process and its pipe ends to the caller. The process queries all rest on parsing
// one stat line under /proc, from which a snapshot of all processes is built and then filtered by
// parent.
extern char** environ;

namespace fs = std::filesystem;

const char* const kSystemChromium = SYSTEM_CHROMIUM_PATH;

std::filesystem::path newTempFolder(const std::string& prefix) {
  static std::atomic<int> counter{0};
  // The pid keeps test processes running side by side apart, and the counter keeps calls within
  // one process apart.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    (prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  return dir;
}

SmallDisk::SmallDisk(const std::filesystem::path& at, const std::string& size) : path(at) {
  std::filesystem::create_directories(path);
  // Without root the mount is not even tried. When it is not mounted, path is still there as an
  // ordinary folder with no size limit, so a test must look at mounted before relying on a full
  // disk.
  mounted = ::geteuid() == 0 &&
            std::system(("mount -t tmpfs -o mode=755,size=" + size + " tmpfs '" + path.string() + "' 2>/dev/null").c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // The lazy unmount (-l) detaches the disk at once, even while a file on it is still open. The
  // folder itself stays.
  if (mounted) (void)std::system(("umount -l '" + path.string() + "'").c_str());
}

bool SmallDisk::resize(const std::string& size) {
  return mounted && std::system(("mount -o remount,size=" + size + " '" + path.string() + "'").c_str()) == 0;
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string; runProgram counts on this when it polls
  // for output the child has not created yet.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

std::string makeTempFolder() {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char pattern[] = "/tmp/coursedl-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  // Enterable, not listable, by others: a browser that runs as another account (tests as root)
  // must reach a temporary folder made inside it.
  chmod(pattern, 0711);
  return pattern;
}

ScopedWorkingFolder::ScopedWorkingFolder() : saved_(fs::current_path()), folder_(makeTempFolder()) {
  fs::current_path(folder_);
}

ScopedWorkingFolder::~ScopedWorkingFolder() {
  std::error_code ignored;
  // The old folder is restored before the temporary one is removed, so the process never stands in
  // a deleted folder. The error_code forms keep the destructor from throwing.
  fs::current_path(saved_, ignored);
  fs::remove_all(folder_, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // The value is copied because setenv may invalidate getenv's pointer. An unset variable leaves
  // old_ empty, which differs from one set to "", and tells the destructor to unset it again.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server,
                               const std::function<void(httplib::Server&)>& routes)
    : LoopbackServer(routes, 0, std::move(server)) {}

LoopbackServer::LoopbackServer(const std::function<void(httplib::Server&)>& routes, int port)
    : LoopbackServer(routes, port, std::make_unique<httplib::Server>()) {}

LoopbackServer::LoopbackServer(const std::function<void(httplib::Server&)>& routes, int port,
                               std::unique_ptr<httplib::Server> server)
    : server_(std::move(server)) {
  routes(*server_);
  // Binding happens here, not in the thread, so that the port is known and a failure can be thrown
  // to the test. Both ways of binding end in a port or -1.
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("test server cannot bind 127.0.0.1:" + std::to_string(port));
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits up to 500 x 10 ms, 5 seconds, so that a constructed server is already running when the
  // test sends its first request.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!server_->is_running()) {
    // The destructor does not run when the constructor throws, and destroying a joinable thread
    // terminates the process, so the thread is ended here first.
    server_->stop();
    thread_.join();
    throw std::runtime_error("test server did not start");
  }
}

LoopbackServer::~LoopbackServer() {
  server_->stop();
  thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string patterned(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // With seed 11 the bytes start at 187 and repeat from index 251. As 251 is prime, blocks of a
  // power of two do not line up with the period: data misplaced by 65536 bytes is 25 steps off in
  // the pattern.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i % 251 + seed * 17) & 0xff);
  return bytes;
}

int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port asks the kernel to choose a free one, which getsockname then reads back. The
  // socket never listens.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string withoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

std::string typedReplies(const std::vector<std::string>& replies) {
  std::string input;
  for (const std::string& a : replies) input += a + "\n";
  return input;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& change : changes) {
    // The name keeps its "=", so that "PATH=" does not match "PATHEXT=...". Each change must
    // contain one: without it the name would be empty and match every entry.
    const std::string name = change.substr(0, change.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(change);
  }
  return env;
}

ProgramRun runProgram(const std::string& executable, const std::string& input, const std::string& folder,
                      int timeout_s, const std::vector<std::string>& env, const std::vector<std::string>& args,
                      const std::optional<InterruptWhen>& interrupt) {
  const std::string streams = makeTempFolder();
  writeFile(streams + "/in", input);
  // Built before fork: the child of a threaded process may only make async-signal-safe calls.
  const std::vector<std::string> environment = environmentWith(env);
  // These pointers borrow from the strings in environment, which must stay alive and unchanged
  // until the exec.
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(executable.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string in_path = streams + "/in", out_path = streams + "/out", err_path = streams + "/err";
  pid_t pid = fork();
  if (pid == 0) {
    // Input and output are files, not pipes: the program meets end of input after the last reply,
    // and cannot block on a full pipe while the parent only polls.
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(folder.c_str()) != 0) _exit(126);
    // execve searches no PATH, and a relative executable would be resolved from folder, as chdir
    // has already happened.
    execve(executable.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ProgramRun run;
  int wstatus = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  bool interrupted = false;
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    // The output is read again on each pass until the text shows up; the signal is sent once, and
    // the deadline still holds afterwards.
    if (interrupt && !interrupted && readFile(out_path).find(interrupt->out_has) != std::string::npos) {
      kill(pid, interrupt->signal);
      interrupted = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      run.timed_out = true;
      kill(pid, SIGKILL);
      // Reaps the killed child and refills wstatus, so a timed-out run reports status -1 and
      // signal 9.
      waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  run.out = readFile(out_path);
  run.err = readFile(err_path);
  std::error_code ignored;
  fs::remove_all(streams, ignored);
  return run;
}

WaitingProgram startWaiting(const std::string& exe, const std::string& folder, const std::string& out,
                            const std::vector<std::string>& env, bool piped_output) {
  const std::vector<std::string> environment = environmentWith(env);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  int output[2] = {-1, -1};
  if (piped_output && pipe(output) != 0) throw std::runtime_error("pipe failed");
  WaitingProgram p;
  p.pid = fork();
  if (p.pid == 0) {
    // Whatever this test inherited, the program starts with the ending signals at their defaults.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigset_t none;
    sigemptyset(&none);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &dfl, nullptr);
    // An ignored signal and the signal mask both survive execve, so each has to be reset here.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Opened before chdir, so a relative out is taken from the test's working folder.
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fds[0], 0);
    dup2(piped_output ? output[1] : o, 1);
    dup2(o, 2);
    // If the program kept this write end, it would never see end of input when the test closes its
    // own.
    close(fds[1]);
    if (piped_output) close(output[0]);
    if (chdir(folder.c_str()) != 0) _exit(126);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    execve(exe.c_str(), argv, envp.data());
    _exit(127);
  }
  close(fds[0]);
  p.input = fds[1];
  if (piped_output) {
    // With the parent's copy closed, reading p.output can reach end of file once the program has
    // ended.
    close(output[1]);
    p.output = output[0];
  }
  return p;
}

// Must be called before the orphans lose their parent; otherwise they pass to another ancestor and
// leftoverChildren does not see them.
void adoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

std::vector<int> leftoverChildren(int wait_ms) {
  std::vector<int> live;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  do {
    // This reaps any child of the process, so a status still wanted from startWaiting must be
    // collected before.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    live.clear();
    for (const auto& [pid, stat] : allProcesses())
      if (stat.ppid == getpid() && stat.state != 'Z') live.push_back(pid);
    if (live.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return live;
}

std::optional<ProcStat> readStat(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto name_end = line.rfind(')');  // the name may hold spaces and parentheses
  if (name_end == std::string::npos) return std::nullopt;
  // What follows the name starts at field 3, the state, then field 4, the parent.
  std::istringstream fields(line.substr(name_end + 1));
  ProcStat stat;
  std::string skipped;
  fields >> stat.state >> stat.ppid;
  for (int i = 0; i < 17; ++i) fields >> skipped;  // fields 5 to 21
  fields >> stat.start_time;                         // field 22
  if (!fields) return std::nullopt;
  return stat;
}

std::map<int, ProcStat> allProcesses() {
  std::map<int, ProcStat> all;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* entry = readdir(dir)) {
      // Names that are not numbers, such as "self", give 0 and are skipped. A process that ends
      // before its stat is read is left out.
      const int pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      if (auto stat = readStat(pid)) all[pid] = *stat;
    }
    closedir(dir);
  }
  return all;
}

std::map<int, ProcStat> processTree(int root) {
  std::map<int, ProcStat> all = allProcesses();
  std::map<int, ProcStat> tree;
  if (!all.count(root)) return tree;
  tree[root] = all[root];
  // Each pass adds the children of what is already in; the depth of the tree bounds the passes.
  for (bool grew = true; grew;) {
    grew = false;
    // If 10 is the root, 30 its child and 20 the child of 30, the first pass meets 20 too early
    // and adds only 30, the second adds 20, and the third adds nothing and ends the loop.
    for (const auto& [pid, stat] : all) {
      if (!tree.count(pid) && tree.count(stat.ppid)) {
        tree[pid] = stat;
        grew = true;
      }
    }
  }
  return tree;
}

std::vector<std::string> commandLine(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  // Arguments are separated by NUL bytes, so spaces and empty arguments survive. A process that is
  // gone gives an empty list.
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

std::vector<unsigned> processUids(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::vector<unsigned> uids;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    for (unsigned id; fields >> id;) uids.push_back(id);
  }
  return uids;
}

std::optional<Account> accountNamed(const std::string& name) {
  const passwd* entry = ::getpwnam(name.c_str());
  if (entry == nullptr) return std::nullopt;
  return Account{entry->pw_uid, entry->pw_gid};
}
