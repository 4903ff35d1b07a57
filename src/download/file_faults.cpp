// file_faults.cpp: one file's faults: refusals taught to its host, attempts counted while the file
// does not grow, and the wait before the next one.
#include "download/file_download_internal.h"

#include <algorithm>

#include "download/host_registry.h"
#include "download/transfer_loop.h"

namespace file_download {

void FileDownload::refusedBy(Transfer& transfer, double retry_after) {
  const double now = loop_->now();
  retry_after_until_ = std::max(retry_after_until_, now + retry_after);
  // The file's own connection is its only one: its refusal is a fault of the file, retried as
  // any other, or a dead server would be asked for ever.
  if (transfer.own) return;
  loop_->hosts().refused(*host_, now, retry_after, !transfer.refused);
  transfer.refused = true;
}

void FileDownload::countFault(const std::string& reason, RegionOwner transfer) {
  // One cause (a dropped line, a busy disk) ends the file's connections together: what the others
  // meet just after the first is the same attempt.
  const double now = loop_->now();
  if (transfer != last_fault_transfer_ && now - last_fault_at_ < kSameFaultSeconds) return;
  last_fault_at_ = now;
  last_fault_transfer_ = transfer;
  countFaultNow(reason);
}

bool FileDownload::countFaultNow(const std::string& reason) {
  // The attempts and the budget are counted from the last fault after which the file grew: a
  // split file on a flaky server meets many faults over its many requests, and gives up only when
  // it stops growing.
  const std::uint64_t held = regions_.held();
  // A server that drips a few bytes an attempt has not made the file grow.
  if (held > held_at_fault_ + settings_.least_bytes_per_stall) {
    held_at_fault_ = held;
    faults_ = 0;
  }
  const double now = loop_->now();
  if (faults_ == 0) first_fault_at_ = now;
  ++faults_;
  if (stopping()) return false;
  if (!triesAgain(policy_, faults_, first_fault_at_, now + retryWait())) {
    if (error_.empty()) error_ = shown_ + ": " + reason;
    stop_ = true;
    return false;
  }
  reporter_.fileRetrying(id_, name_, faults_ + 1, policy_.max_attempts.value_or(0), reason);
  return true;
}

double FileDownload::retryWait() const {
  // A server's Retry-After is waited out even when the policy's wait is shorter.
  const double policy = waitBefore(policy_, faults_ + 1).count() / 1000.0;
  return std::max(policy, retry_after_until_ - loop_->now());
}

}  // namespace file_download
