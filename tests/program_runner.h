// program_runner.h: runs a built executable as a user would (answers piped in), and checks
// that it left no process behind.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
  int status = -1;  // exit status, or -1 when killed
  std::string out;
  std::string err;
  bool timed_out = false;
};

// Runs executable in folder with input on its standard input; kills it after timeout_s.
// env entries ("NAME=value") are set on top of this process's environment.
ProgramRun runProgram(const std::string& executable, const std::string& input, const std::string& folder,
                      int timeout_s = 120, const std::vector<std::string>& env = {});

// This process's environment with the "NAME=value" entries of changes set on top.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);

// Makes this process adopt orphaned descendants, so processes a run left behind can be found.
void adoptOrphans();

// Pids of live processes (not zombies) whose parent is this process, after reaping zombies;
// waits up to wait_ms for stragglers to end first.
std::vector<int> leftoverChildren(int wait_ms = 3000);

// A fresh empty temporary folder.
std::string makeTempFolder();

std::string readFile(const std::string& path);
