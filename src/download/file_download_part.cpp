// file_download_part.cpp: the file on disk: the .part and its state looked at before the first request,
// emptied for a fresh start, the state written beside a split .part, and the end: closed, checked and renamed.
#include "download/file_download_internal.h"

#include <stdexcept>
#include <thread>

#include "platform/ending.h"
#include "messages.h"
#include "platform/output_file.h"

namespace file_download {

void FileDownload::prepare() {
  // What another account put at our names is never read, resumed, skipped as whole or renamed over.
  for (const FolderEntry* entry : {&part_, &state_, &final_}) requireOwnEntry(*entry);
  const EntryInfo part = lookAtEntry(part_);
  if (part.kind == EntryKind::other)
    throw std::runtime_error(shown_ + ".part: " + kNotARegularFile);
  if (part.kind == EntryKind::regular_file) {
    file_.emplace(OutputFile::openExisting(part_));
    std::optional<PartState> state;
    if (auto text = readSmallFile(state_)) state = parsePartState(*text);
    // Only a state that agrees with the .part vouches for its bytes; without one nothing says
    // which file they came from, or that they reached the disk.
    if (state && stateFitsPart(*state, file_->size())) {
      const std::uint64_t have = regions_.resume(*state);
      phase_ = FilePhase::ranges;
      reporter_.fileStarted(id_, name_, state->total, have);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    startAfresh();
    return;
  }
  removeEntry(state_);  // left from a file that was finished or removed since
  const EntryInfo final_entry = lookAtEntry(final_);
  if (final_entry.kind == EntryKind::regular_file) {
    // Asking from its last byte on: a 416 says it is whole and no byte of the body travels.
    phase_ = FilePhase::check_final;
    final_size_ = final_entry.size;
    probe_ = {true, final_entry.size, std::nullopt};
  }
}

void FileDownload::startAfresh() {
  dropAll();
  regions_.clear();
  phase_ = FilePhase::probe;
  probe_ = {};
}

void FileDownload::dropAll() {
  if (file_) file_->truncate(0);
  removeEntry(state_);
  regions_.forgetSplit();
}

void FileDownload::writeState() { saveState(regions_.state()); }

void FileDownload::writeStateIfDue() { saveStateIfDue(regions_.state()); }

void FileDownload::saveStateIfDue(const PartState& state) {
  // A state left older claims fewer bytes than the .part holds, never more: a later run asks
  // for them again. Cuts and ends of pieces need no write of their own.
  if (monotonicSeconds() - last_state_write_ >= settings_.state_every.count() / 1000.0) saveState(state);
}

void FileDownload::saveState(const PartState& state) {
  // The bytes a state calls received are on disk before it replaces the one before.
  if (file_) file_->sync();
  writeFileAtomically(state_, formatPartState(state));
  last_state_write_ = monotonicSeconds();
}

void FileDownload::saveLastState() {
  // What arrived since the last state is kept for the next run; when this fails the older state
  // still holds.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_ || !file_->isOpen() || phase_ != FilePhase::ranges || !regions_.total()) return;
  try {
    writeState();
  } catch (const std::exception&) {
  }
}

void FileDownload::markClosed() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  closed_changed_.notify_all();
}

void FileDownload::waitForTheEnd() {
  // The ending signal ends the program once every file is closed; this thread reports nothing,
  // so no failure or success line comes out of an interrupted run.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  throw std::runtime_error(shown_ + ": " + bilingual("下载被中断", "interrupted"));
}

void FileDownload::finish() {
  std::string error;
  bool skipped = false;
  bool whole = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    error = error_;
    skipped = skipped_;
    whole = phase_ == FilePhase::finished || (phase_ == FilePhase::ranges && regions_.whole());
  }
  try {
    if (skipped) {
      if (file_) file_->close();
      markClosed();
      reporter_.fileSkipped(id_, name_);
      return;
    }
    if (!error.empty() || !whole || endingRequested()) {
      saveLastState();
      if (file_) file_->close();
      markClosed();
      if (endingRequested()) waitForTheEnd();
      const std::string reason = error.empty() ? shown_ + ": " + bilingual("下载未完成", "download incomplete") : error;
      reporter_.fileFailed(id_, reason);
      throw std::runtime_error(reason);
    }
    if (!file_) file_.emplace(OutputFile::createNew(part_));  // an empty file, never opened
    if (file_->size() != regions_.total().value_or(0))
      throw std::runtime_error(shown_ + ".part: " +
                               bilingual("大小不符", "size " + std::to_string(file_->size()) + ", expected " +
                                                         std::to_string(regions_.total().value_or(0))));
    // On disk before its name says it is whole; the state goes after, so no moment leaves a
    // .part without one.
    file_->sync();
    file_->close();
    replaceEntry(part_, final_);
    removeEntry(state_);
    markClosed();
    reporter_.fileFinished(id_);
  } catch (...) {
    markClosed();
    throw;
  }
}

}  // namespace file_download
