// file_download.cpp: one file's download from the caller's side: prepared, run on the loop,
// finished; and what its connections hear of a response.
#include "download/file_download.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "download/file_download_internal.h"
#include "download/transfer_loop.h"

namespace file_download {

FileId nextFileId() {
  static std::atomic<FileId> next{1};
  return next++;
}

FileDownload::FileDownload(std::string url, const Folder& folder, const std::string& name,
                           const DownloadContext& context)
    : url_(std::move(url)),
      shown_(folder.shown() + name),
      name_(name),
      final_{&folder, name},
      part_{&folder, name + ".part"},
      state_{&folder, name + partStateSuffix()},
      settings_(context.settings),
      policy_(context.settings.retry),
      reporter_(context.reporter),
      run_stop_(context.stop) {}

Transfer::Transfer(FileDownload& owner, RegionOwner transfer_id, bool is_own)
    : download(&owner), id(transfer_id), own(is_own) {
  file = &owner;
}

void Transfer::newRequest(HttpRequest request, double now) {
  http = std::move(request);
  judged = false;
  region.reset();
  stopped.reset();
  buffer.clear();
  buffer_offset = 0;
  written_back_to.reset();
  file_error.clear();
  request_end = 0;
  answered = {};
  cut_connection = false;
  window_start = now;
  window_bytes = 0;
}

bool Transfer::onHead(const ResponseHead& head, bool accepts_ranges) {
  judged = true;
  if (head.status == 503 || head.status == 429) {
    download->refusedBy(*this, head.retry_after);
    if (!own) {
      stopped = RequestResult{Outcome::refused, ""};
      return false;
    }
  }
  try {
    if (auto stop = download->judge(*this, head, accepts_ranges)) {
      stopped = stop;
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    file_error = e.what();
    return false;
  }
}

bool Transfer::onBody(const char* data, std::size_t size) { return download->receive(*this, data, size); }

}  // namespace file_download

void downloadFile(const std::string& url, const Folder& folder, const std::string& name,
                  const DownloadContext& context) {
  const std::exception_ptr failure = downloadFiles({{url, name}}, folder, context).front();
  if (failure) std::rethrow_exception(failure);
}

std::vector<std::exception_ptr> downloadFiles(const std::vector<FileToFetch>& files, const Folder& folder,
                                              const DownloadContext& context) {
  std::vector<std::unique_ptr<file_download::FileDownload>> downloads;
  std::vector<std::exception_ptr> failures(files.size());
  std::vector<LoopFile*> running;
  for (std::size_t i = 0; i < files.size(); ++i) {
    downloads.push_back(std::make_unique<file_download::FileDownload>(files[i].url, folder, files[i].name, context));
    try {
      downloads[i]->prepare();
      running.push_back(downloads[i].get());
    } catch (...) {
      failures[i] = std::current_exception();
    }
  }
  if (!running.empty()) context.loop.run(running);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (failures[i] || !downloads[i]->begun) continue;
    try {
      downloads[i]->finish();
    } catch (...) {
      failures[i] = std::current_exception();
    }
  }
  return failures;
}
