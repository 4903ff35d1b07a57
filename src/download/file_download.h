// file_download.h: downloads one address to one file through "<file>.part", resuming, retrying and
// splitting it over several connections of the run's transfer loop, telling its reporter how it goes.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "download/download_context.h"
#include "download/working_names.h"

class Folder;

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
