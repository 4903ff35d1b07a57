// reading_progress.cpp: the list reading's progress line, at most every two seconds.
#include "app/reading_progress.h"

#include <string>

#include "common/messages.h"
#include "download/monotonic_clock.h"

namespace {

constexpr double kEverySeconds = 2;

}  // namespace

// last_ reads the member clock_, since the parameter has been moved from; this relies on clock_
// being declared before last_.
ReadingProgress::ReadingProgress(Console& console, std::function<double()> clock)
    : console_(console), clock_(std::move(clock)), last_(clock_()) {}

ReadingProgress::ReadingProgress(Console& console) : ReadingProgress(console, monotonicSeconds) {}

ReadingProgress::~ReadingProgress() {
  if (shown_) console_.showProgress("");
}

EntriesRead ReadingProgress::told() {
  // The function holds this, so it must not be called once the ReadingProgress is gone.
  return [this](long long done, long long total) {
    const double now = clock_();
    // Started at 10.0, a call at 11.5 shows nothing, one at 12.3 does, and the next line waits
    // until 14.3.
    if (now - last_ < kEverySeconds) return;
    last_ = now;
    shown_ = true;
    console_.showProgress(bilingual("读取课程列表", "reading the list") + " " + std::to_string(done) + "/" +
                          std::to_string(total));
  };
}
