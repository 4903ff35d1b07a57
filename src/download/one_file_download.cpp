// one_file_download.cpp: downloadFile for callers outside a run: a folder by its path, a loop of its own.
#include "download/one_file_download.h"

#include <optional>
#include <stdexcept>

#include "download/file_download.h"
#include "download/transfer_loop.h"
#include "platform/folder.h"

void downloadFile(const std::string& url, const std::string& path, const std::string& name,
                  const DownloadContext& context) {
  std::optional<Folder> folder;
  try {
    folder.emplace(path.empty() ? Folder::working() : Folder::at(path));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path + name + ": " + e.what());  // the file's name, as every failure gives it
  }
  downloadFile(url, *folder, name, context);
}

void downloadFile(const std::string& url, const std::string& path, const std::string& name,
                  const DownloadSettings& settings, DownloadReporter& reporter) {
  TransferLoop loop(1, settings);
  downloadFile(url, path, name, DownloadContext{loop, settings, reporter});
}
