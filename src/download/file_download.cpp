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

// Takes files through prepare(), the transfers on the loop, then finish(). FileBatch keeps one
// failure slot per file at the same index as its download; a file whose prepare() threw stays out
// of loopFiles() and keeps that failure through finish(). Transfer hands each response head and
// body to its FileDownload, and records why it stopped for later handling.
FileId nextFileId() {
  static std::atomic<FileId> next{1};
  // Atomic because jobs begin on several helper threads at once; the first id is 1.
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

// One Transfer serves several requests in turn, so what the last one left must go: an old region
// or buffer_offset would place new bytes wrongly.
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
  // The file hears of every refusal, but only a helper connection ends here; the file's own goes
  // on to judge(), which picks the next step.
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
    // stopped stays empty here: file_error alone carries the reason.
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

FileBatch::FileBatch(const std::vector<FileToFetch>& files, const Folder& folder, const DownloadContext& context)
    : failures_(files.size()) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    downloads_.push_back(std::make_unique<file_download::FileDownload>(files[i].url, folder, files[i].name, context));
    try {
      downloads_[i]->prepare();
    } catch (...) {
      // The loop goes on, so one bad file does not keep the others from being prepared.
      failures_[i] = std::current_exception();
    }
  }
}

FileBatch::~FileBatch() = default;

// The pointers are borrowed: the batch must outlive the loop's use of them.
std::vector<LoopFile*> FileBatch::loopFiles() const {
  std::vector<LoopFile*> running;
  for (std::size_t i = 0; i < downloads_.size(); ++i)
    if (!failures_[i]) running.push_back(downloads_[i].get());
  return running;
}

std::vector<std::exception_ptr> FileBatch::finish() {
  for (std::size_t i = 0; i < downloads_.size(); ++i) {
    if (failures_[i] || !downloads_[i]->begun) continue;
    try {
      downloads_[i]->finish();
    } catch (...) {
      failures_[i] = std::current_exception();
    }
  }
  return failures_;
}

std::vector<std::exception_ptr> downloadFiles(const std::vector<FileToFetch>& files, const Folder& folder,
                                              const DownloadContext& context) {
  FileBatch batch(files, folder, context);
  context.loop.run(batch.loopFiles());
  return batch.finish();
}

namespace {

class FilesJob : public StartedJob {
 public:
  FilesJob(const std::vector<FileToFetch>& files, const Folder& folder, const DownloadContext& context)
      : batch_(files, folder, context) {}
  std::vector<LoopFile*> loopFiles() override { return batch_.loopFiles(); }
  void end() override {
    // finish() ends every file before the first failure is thrown: if the first of three failed,
    // the other two are still finished. Later failures are dropped.
    for (const std::exception_ptr& failure : batch_.finish())
      if (failure) std::rethrow_exception(failure);
  }

 private:
  FileBatch batch_;
};

}  // namespace

std::unique_ptr<StartedJob> startFiles(const std::vector<FileToFetch>& files, const Folder& folder,
                                       const DownloadContext& context) {
  return std::make_unique<FilesJob>(files, folder, context);
}
