// download_reporter.h: what the download layer tells as it goes (files started, progressing, retried, skipped, failed, finished; the phase's end); one implementation decides what the user sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Takes one whole line of output.
using LineSink = std::function<void(const std::string& line)>;

// Tells one file's events from those of the other files in flight.
using FileId = std::uint64_t;

// Called from every worker and connection thread at once: implementations lock what they share.
// The download layer never prints; everything the user sees of it comes through here.
class DownloadReporter {
 public:
  virtual ~DownloadReporter() = default;

  // The phase begins: files is how many files its videos hold (each video's file and its subtitle tracks).
  virtual void phaseStarted(int files) { (void)files; }
  // A file's body starts arriving, again after a start over: its name as shown, its declared size
  // when known, and the bytes its .part holds already.
  virtual void fileStarted(FileId file, const std::string& name, std::optional<std::uint64_t> total,
                           std::uint64_t have) = 0;
  // The file is fetched over `connections` connections now (one when its helpers have left).
  virtual void fileConnections(FileId file, int connections) { (void)file, (void)connections; }
  // bytes more of the file have arrived.
  virtual void fileProgress(FileId file, std::size_t bytes) = 0;
  // The file is whole under its final name.
  virtual void fileFinished(FileId file) = 0;
  // A whole file of that name was there already; its body was not fetched.
  virtual void fileSkipped(FileId file, const std::string& name) = 0;
  // A file of that name was there, changed since it was saved (it differs from the server's), and
  // is kept as it stands.
  virtual void fileKept(FileId file, const std::string& name) { fileSkipped(file, name); }
  // A passing fault; attempt number `attempt` of max_attempts (0: no cap, the retry budget ends
  // them) follows after the policy's wait.
  virtual void fileRetrying(FileId file, const std::string& name, int attempt, int max_attempts,
                            const std::string& reason) = 0;
  // The file cannot be had in this run (its .part stays); reason names the file.
  virtual void fileFailed(FileId file, const std::string& reason) = 0;
  // One video of the phase failed and the others go on; reason names the file or the video.
  virtual void videoFailed(const std::string& reason) = 0;
  // Every video of the phase has ended: failed of total could not be had; folder is where the
  // files are, for the closing line ("" says nothing of it).
  virtual void phaseFinished(int failed, int total, const std::string& folder) = 0;
  // The run's last link has ended: after several, what they came to together.
  virtual void runFinished() {}
};
