// page_wait_notice.h: what the user reads while a page is slow to load: on a terminal one line that
// counts the seconds in place, elsewhere one line per slow page.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/console.h"
#include "browser/page_load_watch.h"

// The waiting line: "正在等待网页加载 (waiting for the page to load): URL, 已等 N 秒 (N s so far)".
std::string pageWaitLine(const std::string& url, int waited_seconds);

// Feeds a PageLoadWatch. live: draw the line in place (showLive), else print it once per load.
class PageWaitNotice {
 public:
  using ShowLive = std::function<void(const std::vector<std::string>& lines)>;
  PageWaitNotice(Console& console, bool live, ShowLive show_live);

  // The watch for a browser session, with limit as its longest load; it reports here.
  PageLoadWatch watch(std::chrono::seconds limit);

  void waiting(const std::string& url, int waited_seconds);
  void ended();

 private:
  Console& console_;
  bool live_;
  ShowLive show_live_;
  bool printed_ = false;  // this load's line is out (lines mode)
};
