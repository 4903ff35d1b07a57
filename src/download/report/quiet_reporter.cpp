// quiet_reporter.cpp: the two kinds of line --quiet lets through.
#include "download/report/quiet_reporter.h"

#include "common/text.h"
#include "download/report/download_lines.h"

QuietReporter::QuietReporter(LineSink print)
    : print_([print = std::move(print)](const std::string& line) { print(terminalText(line)); }) {}

void QuietReporter::videoFailed(const std::string& reason) { print_(videoFailureLine(reason)); }

void QuietReporter::phaseFinished(int failed, int total) { print_(closingLine(failed, total)); }
