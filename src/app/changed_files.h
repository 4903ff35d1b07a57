// changed_files.h: a subtitle already there that the user may have edited: the server's copy fetched beside it and compared, the user's kept unless told otherwise.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "download/download_context.h"
#include "download/download_reporter.h"
#include "platform/folder.h"

// What a download does with a file of its name already there.
enum class ExistingFiles {
  checked,   // a video: asked of the server, skipped when whole, fetched again when its size differs;
             // a subtitle: compared with the server's, kept when it differs (the user edited it)
  replaced,  // --force: as checked, but a subtitle that differs is replaced by the server's
  kept,      // --no-clobber: skipped, nothing asked of the server
};

class FileBatch;
class LoopFile;

// The subtitle name in folder, which is there, against the server's at url, in the steps of a caller
// that does not wait on the loop: the server's copy prepared here as "<name>.server" (its events held
// back), fetched by the loop (beside other checks' copies), then compared byte for byte by end().
// The same: skipped. Different: kept and said so (fileKept), or with replaced put in its place and
// reported as downloaded.
class SubtitleCheck {
 public:
  SubtitleCheck(const std::string& url, const Folder& folder, const std::string& name, const DownloadContext& context,
                ExistingFiles existing);
  ~SubtitleCheck();
  SubtitleCheck(const SubtitleCheck&) = delete;
  SubtitleCheck& operator=(const SubtitleCheck&) = delete;
  std::vector<LoopFile*> loopFiles() const;
  // Once the loop handed the copy back: compared, reported; throws as downloadFile does, the file's
  // own name in the message.
  void end();

 private:
  const Folder& folder_;
  const std::string name_, copy_;
  const DownloadContext& context_;
  const ExistingFiles existing_;
  std::unique_ptr<DownloadReporter> held_;
  std::unique_ptr<DownloadContext> copy_context_;
  std::unique_ptr<FileBatch> batch_;
};
