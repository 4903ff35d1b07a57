// ending.h (platform): one registry of what must happen when Ctrl+C, SIGTERM, SIGHUP or the
// console closing ends the program, per OS.
#pragma once

#include <functional>
#include <mutex>

// Starts watching for ending signals; call once at start, before any other thread. When one
// arrives, the registered actions run on the watcher thread, newest first, and then the program
// ends by that signal. Signals that were ignored at start (nohup) stay ignored.
void watchEndingSignals();

// Registers an action; returns a handle for forgetEndingAction. Actions must be quick and bounded:
// the program ends right after them. Safe from any thread.
int addEndingAction(std::function<void()> action);
void forgetEndingAction(int handle);

// Ends the program now with status, after the registered actions have run as for an ending
// signal: for a run that cannot go on (its console's output has closed).
[[noreturn]] void endAfterEndingActions(int status);

// True once an ending signal has arrived (long work polls it to stop early).
bool endingRequested();

// While one of these lives, an ending signal waits: for a resource and its action to be made
// together (a folder created and registered), with nothing in between.
class EndingHold {
 public:
  EndingHold();
  ~EndingHold();
  EndingHold(const EndingHold&) = delete;
  EndingHold& operator=(const EndingHold&) = delete;
};

// Registers an action for one scope.
class EndingAction {
 public:
  explicit EndingAction(std::function<void()> action) : handle_(addEndingAction(std::move(action))) {}
  ~EndingAction() { forgetEndingAction(handle_); }
  EndingAction(const EndingAction&) = delete;
  EndingAction& operator=(const EndingAction&) = delete;

 private:
  int handle_;
};
