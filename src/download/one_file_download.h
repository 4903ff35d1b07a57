// one_file_download.h: one file's download for callers that have no run around it (the tests, the
// benchmarks and their probes): the folder named by its path, and a loop of its own when none is given.
#pragma once

#include <string>

#include "download/download_context.h"

// downloadFile into the folder at path ("" or "<folder>/"), taken as it stands; a folder that
// cannot be opened fails as the file, its name in the message.
void downloadFile(const std::string& url, const std::string& path, const std::string& name,
                  const DownloadContext& context);

// The same on a loop of its own for one file, under a cap of its own when settings have a rate.
void downloadFile(const std::string& url, const std::string& path, const std::string& name,
                  const DownloadSettings& settings, DownloadReporter& reporter);
