// request_outcome.h: what the end of one request of a file means (its outcome), and what it does
// to the connection that carried it: one pure decision over the outcome, the connection and the
// time, which the file applies.
#pragma once

#include <optional>
#include <string>

namespace file_download {

// What one request's end does to its connection and the file.
enum class Outcome {
  done,        // the request ended as planned (its range is in, or it stopped at a split)
  again,       // ask afresh at once (a final file that is not whole)
  given_back,  // this connection leaves the range to another
  retry,       // a passing fault: counted, waited for, tried again
  start_over,  // as retry, after dropping what the .part holds
  refused,     // a helper's new connection was turned away: it leaves, no fault of the file
  fail,
};

struct RequestResult {
  Outcome outcome = Outcome::done;
  std::string reason;
};

// What the connection does after its request ended.
enum class NextStep {
  ask,         // takes its next request (the file's own may rest while others work)
  leave,       // leaves the file: a helper with nothing more to do here
  rest,        // the file's own gave its range back: it asks again once the others are done
  wait_retry,  // the reason counts as an attempt; it asks again after the retry's wait
  fail,        // the file fails for the reason; then it asks, and finds nothing more
};

struct EndDecision {
  NextStep step = NextStep::ask;
  std::optional<double> no_request_before;  // cut mid-body: no new request before then while others work
  bool operator==(const EndDecision&) const = default;
};

// A file's own connection cut at a split waits this long before its next request while helpers
// work, so the server has seen the old one close; idle, it would still count among the host's.
inline constexpr double kRestAfterCutSeconds = 0.2;

// own: the file's own connection (it stays until the file ends), else a helper; cut: the request
// was stopped mid-body; now: the loop's clock.
EndDecision decideEnd(Outcome outcome, bool own, bool cut, double now);

}  // namespace file_download
