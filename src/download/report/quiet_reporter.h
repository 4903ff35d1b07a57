// quiet_reporter.h: the download reporter of --quiet: only the videos' failure lines and the closing line.
#pragma once

#include "download/download_reporter.h"

class QuietReporter : public DownloadReporter {
 public:
  // print takes each whole line, its outside text (the reasons) through terminalText.
  // errors takes the failure lines; none: they go to print too.
  explicit QuietReporter(LineSink print, LineSink errors = {});

  void fileStarted(FileId, const std::string&, std::optional<std::uint64_t>, std::uint64_t) override {}
  void fileProgress(FileId, std::size_t) override {}
  void fileFinished(FileId) override {}
  void fileSkipped(FileId, const std::string&) override {}
  void fileRetrying(FileId, const std::string&, int, int, const std::string&) override {}
  void fileFailed(FileId, const std::string&) override {}  // the video's failure line says it
  void videoFailed(const std::string& reason) override;
  void phaseFinished(int failed, int total, const std::string& folder) override;

 private:
  LineSink print_;
  LineSink errors_;
};
