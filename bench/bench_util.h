// bench_util.h: small helpers shared by the bench programs: clocks, medians, child processes with their rusage.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

inline double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

inline std::string fixed(double value, int decimals = 2) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// What one measured run of one or more child processes cost.
struct RunCost {
  double wall = 0;      // seconds from the first start to the last exit
  double cpu = 0;       // user + system seconds, all children added up
  long max_rss_kib = 0; // largest peak resident set among the children
};

// Starts argv with stdout (and stderr unless keep_stderr) on /dev/null; returns the pid.
inline pid_t spawn(const std::vector<std::string>& argv, bool keep_stderr = false) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      if (!keep_stderr) dup2(null, 2);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Runs the commands side by side and waits for all; throws when one fails.
inline RunCost runTogether(const std::vector<std::vector<std::string>>& commands, bool keep_stderr = true) {
  RunCost cost;
  const double start = nowSeconds();
  std::vector<pid_t> pids;
  for (const auto& argv : commands) pids.push_back(spawn(argv, keep_stderr));
  std::string failure;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    const pid_t pid = pids[i];
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
      if (errno != EINTR) throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
    }
    cost.cpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
    cost.max_rss_kib = std::max(cost.max_rss_kib, usage.ru_maxrss);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failure = "a measured command failed: " + commands[i][0];
  }
  cost.wall = nowSeconds() - start;
  if (!failure.empty()) throw std::runtime_error(failure);
  return cost;
}

}  // namespace bench
