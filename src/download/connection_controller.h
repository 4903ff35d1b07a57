// connection_controller.h: how many connections one media host gets: more while each one added raises the host's rate, back to the last number that worked when one is refused (pure, driven by the clock it is given).
#pragma once

#include <cstdint>
#include <limits>
#include <map>

// No host is given more connections than this, however much each one adds.
constexpr int kMostConnectionsPerHost = 16;

struct ConnectionDecision {
  enum class Kind {
    add,       // the host may have `connections` now
    hold,      // as it is
    back_off,  // no more than `connections`, and no new one before `until`
  };
  Kind kind = Kind::hold;
  int connections = 1;  // the host's total from now on, with the files' own
  double until = 0;     // back_off: seconds on the caller's clock
  bool operator==(const ConnectionDecision&) const = default;
};

// Fed the host's bytes so far and its connections at the caller's pace. Each file in flight
// always has its own connection; the controller decides how many more the host may have.
class ConnectionController {
 public:
  // fixed: --connections N, a fixed total per host (1: one stream per file), lowered only by a
  // refusal; 0: adapt.
  explicit ConnectionController(int fixed = 0) : fixed_(fixed), ceiling_(fixed > 0 ? fixed : kMostConnectionsPerHost) {}

  // now: seconds; bytes: all bytes received from the host so far; open: its connections in use;
  // files: its files in flight (each holds one of the open connections).
  ConnectionDecision observe(double now, std::uint64_t bytes, int open, int files);
  // A new connection was refused while `others` worked; retry_after: the server's wait in
  // seconds, 0 when it gave none. The host keeps to what worked for the rest of the run.
  ConnectionDecision refused(double now, int others, double retry_after);

  // The connections the host may have now, with `files` in flight.
  int allowed(int files) const;
  // Smaller files are worth splitting too: added connections have brought gains, or the first
  // add is still to be tried, which any file in flight may carry.
  bool worthSplitting() const {
    return fixed_ == 0 && (total_ > 0 || (last_now_ >= adding_again_at_ && !judging_ && ceiling_ > 1));
  }
  // No new connection before this time (a refusal's Retry-After).
  double quietUntil() const { return quiet_until_; }

 private:
  // One measured stretch of the host: its rate and the connections it had on average.
  struct Window {
    double bytes_per_second = 0;
    double connections = 0;
    bool late = false;  // a word came late within it: the caller's thread was held up
  };
  void judgeAdd(const Window& after, int files, ConnectionDecision& decision);

  const int fixed_;
  int total_ = 0;                        // the host's connections once adds gained; 0: the files' own
  int ceiling_;                          // lowered for good by a refusal
  double adding_again_at_ = std::numeric_limits<double>::lowest();  // an add brought no gain: none before then
  double pause_after_loss_ = 0;          // the last such pause; each one doubles it
  int files_at_loss_ = 0;                // the host's files when the pause began: fewer end it
  double lost_at_ = 0;                   // when that pause began
  int most_files_ = 0;                   // the most files in flight at once, each on its own connection
  int last_files_ = 0;                   // the files at the last word
  double last_file_began_ = 0;           // when their count last rose
  bool one_at_a_time_ = false;           // a step of several went past the line once
  int next_step_ = 1;
  double quiet_until_ = 0;
  // The window being measured. Files starting and ending do not restart it: the connections are
  // weighed by the time they were open, so the rate per connection stays comparable.
  double last_now_ = -1;
  int last_open_ = 0;
  double window_start_ = 0;
  std::uint64_t window_bytes_ = 0;
  double window_connection_seconds_ = 0;
  bool window_late_ = false;
  double settle_until_ = 0;  // a new count's connections start or leave until then
  // The add waiting for its judgement: the count before it and the window it is judged against.
  bool judging_ = false;
  int added_from_ = 0;
  int total_before_ = 0;
  int judge_windows_ = 0;
  int loss_windows_ = 0;  // windows in a row that showed the add no gain
  Window before_;
};
