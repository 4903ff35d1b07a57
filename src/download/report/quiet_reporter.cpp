// quiet_reporter.cpp: the two kinds of line --quiet lets through.
#include "download/report/quiet_reporter.h"

#include "common/text.h"
#include "download/report/download_lines.h"

// Passes on two events, a video's failure and a phase's end, each as one line cleaned by
// terminalText. Failures go to the error sink, or to the print sink when none was given.
QuietReporter::QuietReporter(LineSink print, LineSink errors)
    : print_([print = std::move(print)](const std::string& line) { print(terminalText(line)); }),
      errors_(errors ? [errors = std::move(errors)](const std::string& line) { errors(terminalText(line)); } : print_) {}

void QuietReporter::videoFailed(const std::string& reason) { errors_(videoFailureLine(reason)); }

void QuietReporter::phaseFinished(int failed, int total, const std::string& folder) {
  (failed == 0 ? print_ : errors_)(closingLine(failed, total, folder));
}
