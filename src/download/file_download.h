// file_download.h: downloads one address to one file through "<file>.part", resuming, retrying and
// splitting it over several connections of the run's transfer loop, telling its reporter how it goes.
#pragma once

#include <cstddef>
#include <string>

#include "download/download_context.h"

class Folder;

// The longest ending the download adds to a file's name for its working files
// (".part.state.new"): a final name must leave this much room under the file system's limit.
constexpr std::size_t kWorkingSuffixBytes = 15;

// Downloads url to name inside folder on the context's loop: one connection of its own, and more
// when the host allows them and the file gains. The bytes go to name + ".part" there, renamed to
// the final name once whole and on disk. A final file of the declared size is skipped; a .part is
// resumed. Passing faults are retried as the context's settings say. Every event goes to its
// reporter. Throws, with the path in the message, when the file cannot be had; the .part then stays
// for a later run. When the context's stop is set the file is flushed, closed and left, and
// DownloadStopped is thrown with nothing reported. Returns once no transfer of the file is left.
void downloadFile(const std::string& url, const Folder& folder, const std::string& name,
                  const DownloadContext& context);

// The same into the folder at path ("" or "<folder>/"), taken as it stands.
void downloadFile(const std::string& url, const std::string& path, const std::string& name,
                  const DownloadContext& context);

// The same on a loop of its own for one file, under a cap of its own when settings have a rate.
void downloadFile(const std::string& url, const std::string& path, const std::string& name,
                  const DownloadSettings& settings, DownloadReporter& reporter);
