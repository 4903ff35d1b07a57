// reading_progress.h: how far a long reading of the course's list has come, shown every two seconds
// on the console's progress line ("读取课程列表 (reading the list) 1234/10000"), gone at its end.
#pragma once

#include <functional>

#include "app/console.h"
#include "site/course_page.h"

class ReadingProgress {
 public:
  // clock: seconds on a steady clock (a fake one in tests).
  explicit ReadingProgress(Console& console, std::function<double()> clock);
  explicit ReadingProgress(Console& console);
  ~ReadingProgress();  // takes the line away, if one was shown
  ReadingProgress(const ReadingProgress&) = delete;
  ReadingProgress& operator=(const ReadingProgress&) = delete;

  // What the reading tells after each entry: the line comes two seconds after the start, then
  // every two seconds. A list read in less shows nothing.
  EntriesRead told();

 private:
  Console& console_;
  std::function<double()> clock_;
  double last_;
  bool shown_ = false;
};
