// page_load_watch.h: how long a page load may take, and who hears while a slow one goes on.
#pragma once

#include <chrono>
#include <functional>
#include <string>

struct PageLoadWatch {
  // A page that has not loaded by then fails, naming its address and this wait.
  std::chrono::seconds limit{120};
  // From a few seconds into a load, about once a second: the address and the whole seconds
  // waited so far. A slow site must not look like a frozen program.
  std::function<void(const std::string& url, int waited_seconds)> waiting;
  // The load that waiting was told of has ended, loaded or not.
  std::function<void()> ended;
};

// How long a load goes before the first word of it: a quick page says nothing.
constexpr std::chrono::seconds kPageWaitNoticeAfter{3};
