// ending-posix.cpp: ending signals are blocked in every thread and taken by one watcher thread
// with sigwait, so the actions run as ordinary code (locks, waits), not in a signal handler.
#include "platform/ending.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/ending_registry.h"

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void watch(sigset_t watched) {
  int sig = 0;
  while (sigwait(&watched, &sig) != 0) {
  }
  ending_registry::runAll();
  // End as the signal would have ended us: default action, delivered to this thread.
  signal(sig, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace

void watchEndingSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    sigset_t watched;
    sigemptyset(&watched);
    for (int sig : kEndingSignals) {
      struct sigaction current {};
      sigaction(sig, nullptr, &current);
      if (current.sa_handler == SIG_IGN) continue;  // nohup: the signal ends nothing
      sigaddset(&watched, sig);
    }
    // Blocked here, before other threads exist, so every later thread inherits the mask and
    // only the watcher takes them. Children get a clean mask when they are spawned.
    pthread_sigmask(SIG_BLOCK, &watched, nullptr);
    std::thread(watch, watched).detach();
  });
}
