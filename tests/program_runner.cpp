// program_runner.cpp: fork/exec with files for the standard streams, a bounded wait, and orphan checks.
#include "program_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Starts a program with its standard streams on files in a private temporary folder, polls until
// it ends or its time is up, then reads the files back into a ProgramRun. Orphans are sought
// separately: adoptOrphans has to come before the run, so that a process whose parent dies is
// handed to this one. leftoverChildren belongs after it, since it reaps any child and would take
// the exit status runProgram waits for.
extern char** environ;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string makeTempFolder() {
  char pattern[] = "/tmp/coursedl-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& change : changes) {
    // The '=' stays in the prefix, so TMPDIR=/x replaces TMPDIR=/tmp but leaves TMPDIR2=/y alone;
    // of two changes to one name the later wins.
    const std::string name = change.substr(0, change.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(change);
  }
  return env;
}

ProgramRun runProgram(const std::string& executable, const std::string& input, const std::string& folder,
                      int timeout_s, const std::vector<std::string>& env) {
  const std::string streams = makeTempFolder();
  {
    std::ofstream in(streams + "/in", std::ios::binary);
    in << input;
  }
  // Built before fork: the child of a threaded process may only make async-signal-safe calls.
  const std::vector<std::string> environment = environmentWith(env);
  std::vector<char*> envp;
  // These pointers lead into environment's strings, which must stay unchanged until the child has
  // called execve.
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open((streams + "/in").c_str(), O_RDONLY);
    int out = open((streams + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open((streams + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(folder.c_str()) != 0) _exit(126);
    char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    execve(executable.c_str(), argv, envp.data());
    _exit(127);
  }
  ProgramRun run;
  int wstatus = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      run.timed_out = true;
      kill(pid, SIGKILL);
      // The killed child is still waited for, or it would stay a zombie; ended by a signal, it
      // gets status -1 below.
      waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.out = readFile(streams + "/out");
  run.err = readFile(streams + "/err");
  std::system(("rm -rf '" + streams + "'").c_str());
  return run;
}

void adoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

std::vector<int> leftoverChildren(int wait_ms) {
  std::vector<int> live;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  do {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    live.clear();
    if (DIR* proc = opendir("/proc")) {
      while (dirent* d = readdir(proc)) {
        int pid = std::atoi(d->d_name);
        if (pid <= 0) continue;
        std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        // The program's name in parentheses may itself hold spaces or ')', so the fields are read
        // from the last one on: in "7 (a) b) S 1" the state S stands two characters after it.
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        std::istringstream(stat.substr(close + 2)) >> state >> ppid;
        if (ppid == getpid() && state != 'Z') live.push_back(pid);
      }
      closedir(proc);
    }
    if (live.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return live;
}
