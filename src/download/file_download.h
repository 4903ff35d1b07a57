// file_download.h: downloads one address to one file through "<file>.part", resuming, retrying and
// splitting it over several connections of the run's transfer loop, telling its reporter how it goes.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "download/download_context.h"
#include "download/download_phase.h"
#include "download/working_names.h"

class Folder;
class LoopFile;
namespace file_download {
class FileDownload;
}

// Downloads url to name inside folder on the context's loop: one connection of its own, and more
// when the host allows them and the file gains. The bytes go to name + ".part" there, renamed to
// the final name once whole and on disk. A final file of the declared size is skipped; a .part is
// resumed. Passing faults are retried as the context's settings say. Every event goes to its
// reporter. Throws, with the path in the message, when the file cannot be had; the .part then stays
// for a later run. When the context's stop is set the file is flushed, closed and left, and
// DownloadStopped is thrown with nothing reported. Returns once no transfer of the file is left.
void downloadFile(const std::string& url, const Folder& folder, const std::string& name,
                  const DownloadContext& context);

// One of several files fetched side by side: its address and its name in the folder.
struct FileToFetch {
  std::string url;
  std::string name;
};

// downloadFile for each of files side by side on the loop, each on a connection of its own: a
// small file beside a large one costs the line no round trip of its own. The first leads: the
// others begin once a response of it was taken (or it was whole already, or could not be had).
// Each is looked at, and ended (renamed, skipped, reported), in list order. Returns once every one
// has ended: for each file its failure, or null when it was had.
std::vector<std::exception_ptr> downloadFiles(const std::vector<FileToFetch>& files, const Folder& folder,
                                              const DownloadContext& context);

// The files of downloadFiles in the steps a caller that does not wait on the loop takes: made and
// prepared (each .part read) here, run by the loop, then finished (flushed, renamed, reported) by
// finish(). Prepare and finish block on the disk: never on the loop's thread.
class FileBatch {
 public:
  FileBatch(const std::vector<FileToFetch>& files, const Folder& folder, const DownloadContext& context);
  ~FileBatch();
  FileBatch(const FileBatch&) = delete;
  FileBatch& operator=(const FileBatch&) = delete;
  // The prepared ones, in list order: the group the loop runs, its first leading.
  std::vector<LoopFile*> loopFiles() const;
  // Once the loop handed them back: each finished in list order; for each file its failure, or
  // null when it was had.
  std::vector<std::exception_ptr> finish();

 private:
  std::vector<std::unique_ptr<file_download::FileDownload>> downloads_;
  std::vector<std::exception_ptr> failures_;
};

// downloadFiles as a job of the download phase: its end throws the first failure.
std::unique_ptr<StartedJob> startFiles(const std::vector<FileToFetch>& files, const Folder& folder,
                                       const DownloadContext& context);
