// download_lines.cpp: the lasting download lines, composed whole.
#include "download/report/download_lines.h"

#include "common/messages.h"

// Builds the lasting download messages as plain strings, mostly Chinese and English side by side,
// and leaves printing to the caller. Names and reasons go in as given, so cleaning them for a
// terminal falls to whoever prints the line.
std::string skippedLine(const std::string& name) { return name + ": 已存在，跳过"; }

std::string keptLine(const std::string& name) {
  return name + ": " + bilingual("已存在，与服务器的不同，保留（--force 换成服务器的）",
                                 "kept: it differs from the server's; --force replaces it");
}

std::string retryingLine(const std::string& name, int attempt, int max_attempts, const std::string& reason) {
  const std::string n = std::to_string(attempt), of = std::to_string(max_attempts);
  // A max_attempts of zero or less means no cap, so the line gives the attempt number without an
  // "of N".
  if (max_attempts <= 0) return name + ": " + bilingual("下载中断，第 " + n + " 次尝试", "retrying, attempt " + n) + ": " + reason;
  return name + ": " + bilingual("下载中断，第 " + n + " 次尝试，共 " + of + " 次", "retrying, attempt " + n + " of " + of) +
         ": " + reason;
}

std::string videoFailureLine(const std::string& reason) { return "下载失败: " + reason; }

std::string closingLine(int failed, int total, const std::string& folder) {
  // Built first because both endings below share it; an empty folder adds nothing.
  const std::string where = folder.empty() ? "" : "; " + bilingual("文件在", "files in") + ": " + folder;
  if (failed == 0) return kAllDownloaded + where;
  return videosFailedLine(failed, total) + where;
}
