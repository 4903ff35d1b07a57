// ending_registry.h: the list of ending actions shared by the per-OS watchers.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace ending_registry {

// Recursive: an action may be registered while an EndingHold is held on the same thread.
std::recursive_mutex& lock();
std::atomic<bool>& requested();

// Marks the ending and runs every action, newest first, under the lock; an action that
// throws does not stop the others.
void runAll();

}  // namespace ending_registry
