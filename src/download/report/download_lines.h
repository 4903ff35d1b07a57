// download_lines.h: the download lines that stay on the console whatever shows the progress: a skip, a retry, a video's failure, the closing line.
#pragma once

#include <string>

std::string skippedLine(const std::string& name);
std::string keptLine(const std::string& name);
std::string retryingLine(const std::string& name, int attempt, int max_attempts, const std::string& reason);
std::string videoFailureLine(const std::string& reason);
// kAllDownloaded when none failed, else how many of total failed; then where the files are, when
// folder is given.
std::string closingLine(int failed, int total, const std::string& folder = "");
