// watchdog-posix.cpp: the watchdog is a process forked at start, before any thread, reading notes from a
// pipe; when the pipe closes (the program has ended, however), it kills the groups and removes the folders.
#include "platform/watchdog.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/private_folder-posix.h"

namespace {

// The pipe's write end; -1 when there is no watchdog.
int g_notes = -1;

std::mutex& notesLock() {
  static std::mutex lock;
  return lock;
}

void note(const std::string& line) {
  // One write per note, below PIPE_BUF, so notes from several threads never mix.
  if (line.size() >= PIPE_BUF) return;
  std::lock_guard<std::mutex> guard(notesLock());
  if (g_notes < 0) return;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(g_notes, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the watchdog is gone: nothing more to tell
    done += static_cast<std::size_t>(n);
  }
}

struct FolderId {
  dev_t dev;
  ino_t ino;
};

// Whether a process of the group still runs (zombies aside: they hold no files, and whether
// they are reaped soon is up to whoever adopted them).
bool groupRuns(int pgid) {
  DIR* proc = opendir("/proc");
  if (!proc) return kill(-pgid, 0) == 0;
  bool runs = false;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    char path[300];
    std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    FILE* f = std::fopen(path, "r");
    if (!f) continue;
    char line[1024];
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* after_name = got ? std::strrchr(line, ')') : nullptr;  // the name may hold anything
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (after_name && std::sscanf(after_name + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == pgid &&
        state != 'Z' && state != 'X') {
      runs = true;
      break;
    }
  }
  closedir(proc);
  return runs;
}

// The watchdog itself: keeps the latest set from the notes, acts when they end.
[[noreturn]] void watch(int notes) {
  std::set<int> groups;
  std::map<std::string, FolderId> folders;
  std::string pending;
  char buf[4096];
  while (true) {
    const ssize_t n = read(notes, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      std::istringstream fields(pending.substr(0, end));
      std::string what;
      fields >> what;
      if (what == "group" || what == "ungroup") {
        int pid = 0;
        fields >> pid;
        if (pid <= 1) continue;
        if (what == "group") groups.insert(pid); else groups.erase(pid);
      } else if (what == "folder" || what == "unfolder") {
        unsigned long long dev = 0, ino = 0;
        fields >> dev >> ino;
        fields.get();  // the blank before the path
        std::string path;
        std::getline(fields, path);
        if (path.empty() || path[0] != '/') continue;
        if (what == "folder") folders[path] = {static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
        else folders.erase(path);
      }
    }
  }
  // The program has ended. The groups' leaders were its children, so they are not reaped yet
  // unless the program stopped them (then it said "ungroup" first): the group ids are theirs.
  for (int pid : groups) kill(-pid, SIGKILL);
  // Their files are removed once they have ended (bounded wait), so none is written afterwards.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int pid : groups) {
    while (groupRuns(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  for (const auto& [path, id] : folders) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino) removeFolderTree(fd);
    close(fd);
  }
  _exit(0);
}

}  // namespace

void startWatchdog() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;  // no watchdog: the program's own clean-up still runs
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (pid == 0 && fork() != 0) _exit(0);  // the watchdog is the grandchild: not among our children
  if (pid == 0) {
    // Out of the terminal's session: no terminal input, no Ctrl+C or hang-up meant for the
    // program, and nothing that would hold the program's output open.
    setsid();
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) signal(sig, SIG_IGN);
    close(fds[1]);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    int notes = fds[0];
    if (notes != 3) {
      dup2(notes, 3);
      notes = 3;
    }
    close_range(4, ~0U, 0);  // whatever else was inherited
    watch(notes);
  }
  close(fds[0]);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  g_notes = fds[1];
}

void watchProcessGroup(int pid) { note("group " + std::to_string(pid) + "\n"); }

void forgetProcessGroup(int pid) { note("ungroup " + std::to_string(pid) + "\n"); }

void watchFolder(const std::string& path) {
  if (path.find('\n') != std::string::npos) return;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  note("folder " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + path + "\n");
}

void forgetFolder(const std::string& path) {
  if (path.find('\n') != std::string::npos) return;
  note("unfolder 0 0 " + path + "\n");
}
