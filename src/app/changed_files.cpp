// changed_files.cpp: the server's copy of a subtitle beside the user's, compared, then dropped or put in its place.
#include "app/changed_files.h"

#include <atomic>
#include <stdexcept>

#include "download/file_download.h"
#include "download/transfer_loop.h"
#include "platform/output_file.h"

namespace {

// Ids of the files reported here, apart from the download layer's own.
FileId nextReportedId() {
  // The counter is shared by every check in the process; being atomic, it hands each call a
  // different id even when calls come from several threads.
  static std::atomic<FileId> next{FileId{1} << 62};
  return next++;
}

std::string renamed(std::string text, const std::string& from, const std::string& to) {
  // The search goes on after the text just put in, so a replacement that itself contains the
  // searched name is not matched again without end. With "a.srt.server" and "a.srt",
  // "a.srt.server: timeout" becomes "a.srt: timeout".
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// The server's copy's events: its progress held back (the check is not the user's download), its
// retries and failures told under the user's file name.
class HeldReporter : public DownloadReporter {
 public:
  // The inner reporter is held by reference and must outlive this object; both names are its own
  // copies.
  HeldReporter(DownloadReporter& inner, std::string copy, std::string name)
      : inner_(inner), copy_(std::move(copy)), name_(std::move(name)) {}
  void fileStarted(FileId, const std::string&, std::optional<std::uint64_t>, std::uint64_t) override {}
  void fileProgress(FileId, std::size_t) override {}
  void fileFinished(FileId) override {}
  void fileSkipped(FileId, const std::string&) override {}
  void fileRetrying(FileId file, const std::string&, int attempt, int max_attempts, const std::string& reason) override {
    inner_.fileRetrying(file, name_, attempt, max_attempts, renamed(reason, copy_, name_));
  }
  void fileFailed(FileId file, const std::string& reason) override { inner_.fileFailed(file, renamed(reason, copy_, name_)); }
  void videoFailed(const std::string& reason) override { inner_.videoFailed(renamed(reason, copy_, name_)); }
  void phaseFinished(int failed, int total, const std::string& folder) override { inner_.phaseFinished(failed, total, folder); }

 private:
  DownloadReporter& inner_;
  const std::string copy_, name_;
};

}  // namespace

// The members are built in the order the class declares them, and that order matters: the held
// reporter needs copy_, the copy's context refers to that reporter, and the batch is given that
// context. Destruction runs the other way, batch first. The folder and the caller's context are
// kept by reference, so both must outlive the check.
SubtitleCheck::SubtitleCheck(const std::string& url, const Folder& folder, const std::string& name,
                             const DownloadContext& context, ExistingFiles existing)
    : folder_(folder), name_(name), copy_(name + ".server"), context_(context), existing_(existing),
      held_(std::make_unique<HeldReporter>(context.reporter, copy_, name)),
      copy_context_(std::make_unique<DownloadContext>(DownloadContext{context.loop, context.settings, *held_, context.stop})),
      batch_(std::make_unique<FileBatch>(std::vector<FileToFetch>{{url, copy_}}, folder, *copy_context_)) {}

// Defined here because the header only declares FileBatch, and unique_ptr needs the whole type to
// delete it.
SubtitleCheck::~SubtitleCheck() = default;

std::vector<LoopFile*> SubtitleCheck::loopFiles() const { return batch_->loopFiles(); }

void SubtitleCheck::end() {
  const FolderEntry mine{&folder_, name_}, theirs{&folder_, copy_};
  try {
    // The batch holds one file, so the first entry is its outcome; a null pointer means no
    // failure.
    if (const std::exception_ptr failure = batch_->finish().front()) std::rethrow_exception(failure);
  } catch (const DownloadStopped&) {
    // A stop passes through with its own type, ahead of the handler below that turns failures into
    // runtime_error.
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(renamed(e.what(), copy_, name_));
  }
  // An empty result from either read counts as a difference.
  const std::optional<std::string> server = readSmallFile(theirs), user = readSmallFile(mine);
  const EntryInfo server_entry = lookAtEntry(theirs), user_entry = lookAtEntry(mine);
  // A track too large to read here is taken as its size says.
  const bool same = server && user && server_entry.size == user_entry.size &&
                    (server_entry.size >= (1 << 20) || *server == *user);
  // Only a differing copy under replaced gets past this block; otherwise the copy is removed and
  // the user's file stays untouched.
  if (same || existing_ != ExistingFiles::replaced) {
    removeEntry(theirs);
    if (same)
      context_.reporter.fileSkipped(nextReportedId(), name_);
    else
      context_.reporter.fileKept(nextReportedId(), name_);
    return;
  }
  replaceEntry(theirs, mine);
  // The held reporter swallowed the copy's own events, so one id now carries a start, the full
  // size in a single step and a finish.
  const FileId id = nextReportedId();
  context_.reporter.fileStarted(id, name_, server_entry.size, 0);
  context_.reporter.fileProgress(id, static_cast<std::size_t>(server_entry.size));
  context_.reporter.fileFinished(id);
}
