// file_download_part.cpp: the file on disk: the .part and its state looked at before the first request,
// emptied for a fresh start, the state handed to the disk thread beside a split .part, and the end:
// closed, checked and renamed.
#include "download/file_download_internal.h"

#include <algorithm>
#include <stdexcept>

#include "common/messages.h"
#include "download/report/byte_units.h"
#include "download/transfer_loop.h"
#include "platform/output_file.h"

namespace file_download {

void FileDownload::prepare() {
  // A stop of the run waits until this file is flushed and closed.
  open_.emplace(run_stop_);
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
      // Only the blocks the .part does not hold yet are asked of the disk.
      makeRoom(state->total);
      const std::uint64_t have = regions_.resume(*state);
      phase_ = FilePhase::ranges;
      reporter_.fileStarted(id_, name_, state->total, have);
      return;
    }
    file_->truncate(0);
    removeEntry(state_);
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

void FileDownload::requireFolder() const {
  // Files made in a removed folder could never be found: the file ends, naming the folder.
  const Folder& folder = *part_.folder;
  if (!folder.removed()) return;
  std::string shown = folder.shown().empty() ? "." : folder.shown();
  if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  throw std::runtime_error(shown_ + ": " + folderRemovedText(shown));
}

void FileDownload::makeRoom(std::uint64_t total) {
  requireFolder();
  // The declared size against the free space before anything is made: a size no disk here can
  // hold leaves no .part behind.
  const auto missing = [&] { return file_ ? total - std::min(total, file_->allocated()) : total; };
  const auto refuse = [&] {
    throw std::runtime_error(noRoomText(shown_ + ".part", formatBytes(missing()), formatBytes(freeSpace(*part_.folder))));
  };
  if (missing() > freeSpace(*part_.folder)) refuse();
  if (!file_) file_.emplace(OutputFile::createNew(part_));
  // The blocks taken now, so other files cannot fill the disk under this one. Where the file
  // system cannot reserve, the writes take them as before.
  if (file_->reserve(total) == Reserved::no_room) refuse();
}

void FileDownload::startAfresh() {
  dropAll();
  regions_.clear();
  phase_ = FilePhase::probe;
  probe_ = {};
}

void FileDownload::dropAll() {
  // A state still queued for the disk must not land after the .part is emptied: a rare wait.
  loop_->disk().drain(lane_);
  if (file_) file_->truncate(0);
  removeEntry(state_);
  regions_.forgetSplit();
}

void FileDownload::writeState() { queueState(regions_.state()); }

void FileDownload::writeStateIfDue() {
  // A state left older claims fewer bytes than the .part holds, never more: a later run asks
  // for them again. Cuts and ends of pieces need no write of their own.
  if (loop_->now() - last_state_write_ >= settings_.state_every.count() / 1000.0) writeState();
}

void FileDownload::queueState(const PartState& state) {
  last_state_write_ = loop_->now();
  if (!file_) return;
  // The bytes a state calls received were handed to the system before this; the disk thread makes
  // them durable before the state replaces the one before, and the loop goes on receiving.
  OutputFile* file = &*file_;
  const FolderEntry* entry = &state_;
  loop_->disk().post(lane_, [this, file, entry, text = formatPartState(state)] {
    requireFolder();
    file->sync();
    writeFileAtomically(*entry, text);
  });
}

void FileDownload::saveLastState() {
  // What arrived since the last state is kept for the next run; when this fails the older state
  // still holds.
  if (!file_ || !file_->isOpen() || phase_ != FilePhase::ranges || !regions_.total()) return;
  try {
    if (part_.folder->removed()) return;
    file_->sync();
    const std::string text = formatPartState(regions_.state());
    try {
      writeFileAtomically(state_, text);
    } catch (const std::exception&) {
      // A full disk has no room for a new state beside the old one; the old one's blocks take it.
      if (lookAtEntry(state_).kind != EntryKind::regular_file) throw;
      overwriteSmallFile(state_, text);
    }
  } catch (const std::exception&) {
  }
}

void FileDownload::finish() {
  // The loop is done with this file; what it queued for the disk lands first.
  std::string disk_error;
  if (loop_) disk_error = loop_->disk().drain(lane_);
  if (error_.empty() && !disk_error.empty()) error_ = shown_ + ": " + disk_error;
  const bool whole = phase_ == FilePhase::finished || (phase_ == FilePhase::ranges && regions_.whole());
  try {
    if (skipped_) {
      if (file_) file_->close();
      open_.reset();
      if (kept_)
        reporter_.fileKept(id_, name_);
      else
        reporter_.fileSkipped(id_, name_);
      return;
    }
    if (!error_.empty() || !whole || run_stop_.requested()) {
      saveLastState();
      if (file_) file_->close();
      open_.reset();
      // A stopped run reports nothing of its files: no failure or success line comes out of it.
      if (run_stop_.requested()) throw DownloadStopped(shown_ + ": " + bilingual("下载被中断", "interrupted"));
      const std::string reason = error_.empty() ? shown_ + ": " + bilingual("下载未完成", "download incomplete") : error_;
      reporter_.fileFailed(id_, reason);
      throw std::runtime_error(reason);
    }
    if (!file_) file_.emplace(OutputFile::createNew(part_));  // an empty file, never opened
    if (file_->size() != regions_.total().value_or(0))
      throw std::runtime_error(shown_ + ".part: " +
                               bilingual("大小不符", "size " + std::to_string(file_->size()) + ", expected " +
                                                         std::to_string(regions_.total().value_or(0))));
    requireFolder();
    // On disk before its name says it is whole; the state goes after, so no moment leaves a
    // .part without one.
    file_->sync();
    file_->close();
    replaceEntry(part_, final_);
    removeEntry(state_);
    open_.reset();
    reporter_.fileFinished(id_);
  } catch (...) {
    open_.reset();
    throw;
  }
}

}  // namespace file_download
