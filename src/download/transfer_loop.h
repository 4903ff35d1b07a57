// transfer_loop.h: the one thread that drives every transfer of a run through one transport: the
// files in flight and their connections, the hosts' counts, the run's rate cap, and the disk
// writer beside it. Files are handed in from any thread and handed back once their transfers
// have ended; everything else is touched by the loop's thread alone.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/disk_writer.h"
#include "download/download_settings.h"
#include "download/host_registry.h"
#include "download/http_request.h"
#include "download/rate_limit.h"
#include "download/transport.h"

class TransferLoop;

// One connection's request as the loop sees it: the file that owns it hears its end.
struct LoopTransfer : RequestListener {
  class LoopFile* file = nullptr;
  HttpRequest http;
  std::string file_error;  // a fault of ours, not the server's: the request ends with it at once
};

// A file in flight as the loop sees it.
class LoopFile {
 public:
  virtual ~LoopFile() = default;
  virtual void begin(TransferLoop& loop) = 0;
  virtual void tick(double now) = 0;
  virtual void requestEnded(LoopTransfer& transfer, const RequestEnd& end) = 0;
  virtual bool ended() const = 0;  // every transfer of the file has ended
  // A response of the file was taken (its ranges are under way), or it ended whole or skipped.
  virtual bool underWay() const = 0;
  virtual const DownloadSettings& settings() const = 0;
  bool handed_back = false;  // under the loop's lock: the caller may go on
  bool begun = false;        // the loop began it: false for a group's file left unrun
};

// How many easy handles may fetch helper ranges at once over every host.
constexpr int kMostHelpers = 32;

// The budget for a worker count as typed: at least one, and no more than anyone could use.
int workerBudget(long long worker_count);

// The connections a run's loop keeps open for `workers`: each worker's files side by side, each on
// its own connection, every helper the hosts may have, and a margin; a host's connections close
// when it has fewer helpers or the server closes them.
int connectionCacheSize(int workers);

// Seconds on the loop's clock.
using LoopClock = std::function<double()>;

class TransferLoop {
 public:
  // workers: files, or small groups of files side by side, at once, whose connections stay alive
  // between files; settings: the run's connections per host (settings.connections) and rate cap
  // (settings.rate). The requests go over libcurl, on the monotonic clock.
  TransferLoop(int workers, const DownloadSettings& settings);
  // The same over the given transport, timed on the given clock.
  TransferLoop(const DownloadSettings& settings, std::unique_ptr<Transport> transport, LoopClock clock);
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // Runs the files' transfers on the loop and returns once every one of them has ended or was
  // left. The first leads: the others begin beside it once it is under way, or once it ended
  // without being had. Any thread.
  void run(const std::vector<LoopFile*>& files);
  // The files of the run's queue at place (0, 1, 2, ... each given once), run as run() runs them
  // but taken in the order of their places: a group waits for every earlier place, so the files
  // begin in list order however their callers' threads are timed. Returns at once; handed_back is
  // called on the loop's thread once every file of the group has ended (at once for none), and
  // must not block. Any thread.
  void admit(std::size_t place, std::vector<LoopFile*> files, std::function<void()> handed_back);
  // The same for a group with no place: taken at once.
  void admit(std::vector<LoopFile*> files, std::function<void()> handed_back);

  // For the files, on the loop's thread only.
  // Sends the transfer's request (its http); it ends in the file's requestEnded.
  void send(LoopTransfer& transfer);
  // Ends a running transfer now; the file hears it at once as kind.
  void cancel(LoopTransfer& transfer, RequestEnd::Kind kind, const std::string& message);
  // The transfer makes no more requests (its connection stays open for the next request).
  void release(LoopTransfer& transfer);
  bool running(const LoopTransfer& transfer) const { return transport_->running(transfer); }
  TransferProgress progress(const LoopTransfer& transfer) const { return transport_->progress(transfer); }
  bool resume(LoopTransfer& transfer) { return transport_->resume(transfer); }
  double now() const { return clock_(); }
  HostRegistry& hosts() { return hosts_; }
  DiskWriter& disk() { return disk_; }

 private:
  void start();
  void loop();
  void takeNewFiles();
  void endRequests();
  void tickFiles();
  void admitFollowers();

  // A group of files handed in, and what is called once all of them were handed back.
  struct Group {
    std::vector<LoopFile*> files;
    std::function<void()> handed_back;  // none for run(), whose caller waits
  };
  void beginGroup(Group& group, std::vector<std::function<void()>>& handed_back);

  HostRegistry hosts_;
  std::optional<RateLimiter> rate_limit_;
  std::unique_ptr<Transport> transport_;
  LoopClock clock_;
  std::vector<LoopFile*> files_;       // in flight
  std::deque<EndedRequest> ended_requests_;  // ended, not yet heard by their files
  DiskWriter disk_;

  // The hand-off between the callers' threads and the loop: the one lock the loop takes.
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<Group> inbox_;                 // groups from run(), each led by its first file
  std::map<std::size_t, Group> queued_;      // groups from admit() by place, not taken yet
  std::size_t next_place_ = 0;               // the place the queue takes next
  std::vector<std::vector<LoopFile*>> led_;  // groups whose lead is not under way yet
  std::vector<Group> watched_;               // taken groups whose caller hears their end
  bool quit_ = false;
  std::thread thread_;
};
