// page_wait_notice.cpp: the slow page's line, drawn in place or printed once.
#include "app/page_wait_notice.h"

#include "common/messages.h"

std::string pageWaitLine(const std::string& url, int waited_seconds) {
  const std::string n = std::to_string(waited_seconds);
  return bilingual("正在等待网页加载", "waiting for the page to load") + ": " + url + ", " +
         bilingual("已等 " + n + " 秒", n + " s so far");
}

PageWaitNotice::PageWaitNotice(Console& console, bool live, ShowLive show_live)
    : console_(console), live_(live), show_live_(std::move(show_live)) {}

PageLoadWatch PageWaitNotice::watch(std::chrono::seconds limit) {
  PageLoadWatch watch;
  watch.limit = limit;
  // Both callbacks hold this, so the notice must outlive the watch and its copies.
  watch.waiting = [this](const std::string& url, int waited) { waiting(url, waited); };
  watch.ended = [this] { ended(); };
  return watch;
}

void PageWaitNotice::waiting(const std::string& url, int waited_seconds) {
  if (live_) {
    show_live_({pageWaitLine(url, waited_seconds)});
  } else if (!printed_) {
    // A log gets one line, not one a second.
    console_.printLine(pageWaitLine(url, waited_seconds));
    // Stays set until ended(), so later calls for the same load print nothing.
    printed_ = true;
  }
}

void PageWaitNotice::ended() {
  // An empty list of lines clears the line drawn in place. Resetting printed_ below lets the next
  // slow page print its own line; without it only the first would be told.
  if (live_) show_live_({});
  printed_ = false;
}
