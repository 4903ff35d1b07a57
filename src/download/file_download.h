// file_download.h: downloads one address to one file through "<file>.part", resuming, retrying and
// splitting it over several connections of the run's transfer loop, telling its reporter how it goes.
#pragma once

#include <cstddef>
#include <string>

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
