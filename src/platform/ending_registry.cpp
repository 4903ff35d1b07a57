// ending_registry.cpp: the actions to run when an ending signal arrives, whatever the OS.
#include "platform/ending_registry.h"

#include "platform/ending.h"

#include <cstdlib>

namespace ending_registry {
namespace {

std::vector<std::pair<int, std::function<void()>>>& actions() {
  static std::vector<std::pair<int, std::function<void()>>> list;
  return list;
}

int g_next_handle = 1;

}  // namespace

std::recursive_mutex& lock() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::atomic<bool>& requested() {
  static std::atomic<bool> flag{false};
  return flag;
}

void runAll() {
  requested() = true;
  std::lock_guard<std::recursive_mutex> guard(lock());
  for (auto it = actions().rbegin(); it != actions().rend(); ++it) {
    try {
      it->second();
    } catch (...) {
      // The program ends next; the other actions still matter.
    }
  }
}

}  // namespace ending_registry

int addEndingAction(std::function<void()> action) {
  std::lock_guard<std::recursive_mutex> guard(ending_registry::lock());
  const int handle = ending_registry::g_next_handle++;
  ending_registry::actions().emplace_back(handle, std::move(action));
  return handle;
}

void forgetEndingAction(int handle) {
  std::lock_guard<std::recursive_mutex> guard(ending_registry::lock());
  auto& list = ending_registry::actions();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->first == handle) {
      list.erase(it);
      return;
    }
  }
}

void endAfterEndingActions(int status) {
  ending_registry::runAll();
  // No destructors and no atexit handlers: other threads still run, and the actions above did
  // what the end needs.
  std::_Exit(status);
}

bool endingRequested() { return ending_registry::requested().load(); }

EndingHold::EndingHold() { ending_registry::lock().lock(); }
EndingHold::~EndingHold() { ending_registry::lock().unlock(); }
