// quiet_reporter.cpp: the two kinds of line --quiet lets through.
#include "download/quiet_reporter.h"

#include "download/download_lines.h"

void QuietReporter::videoFailed(const std::string& reason) { print_(videoFailureLine(reason)); }

void QuietReporter::phaseFinished(int failed, int total) { print_(closingLine(failed, total)); }
