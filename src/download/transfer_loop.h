// transfer_loop.h: the one thread that drives every transfer of a run on one libcurl multi handle:
// the files in flight and their connections, the hosts' counts, the run's rate cap, the pool of
// handles, and the disk writer beside it. Files are handed in from any thread and handed back
// once their transfers have ended; everything else is touched by the loop's thread alone.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/disk_writer.h"
#include "download/download_settings.h"
#include "download/handle_pool.h"
#include "download/host_registry.h"
#include "download/http_exchange.h"
#include "download/http_request.h"
#include "download/rate_limit.h"

typedef void CURLM;

class TransferLoop;

// What the loop needs of one connection's request: its handle, its exchange with libcurl, and
// the request; the file that owns it hears its end.
struct LoopTransfer : RequestListener {
  class LoopFile* file = nullptr;
  HttpRequest http;
  std::string file_error;  // a fault of ours, not the server's: the request ends with it at once
  CURL* handle = nullptr;
  HttpExchange exchange;
  bool in_multi = false;
  bool played = false;
  int hops = 0;
  std::string first_url;  // the request's own address, before its first redirect
  bool fresh_tried = false;
};

// A file in flight as the loop sees it.
class LoopFile {
 public:
  virtual ~LoopFile() = default;
  virtual void begin(TransferLoop& loop) = 0;
  virtual void tick(double now) = 0;
  virtual void requestEnded(LoopTransfer& transfer, const RequestEnd& end) = 0;
  virtual bool ended() const = 0;  // every transfer of the file has ended
  virtual const RequestPlayer* player() const = 0;
  virtual const DownloadSettings& settings() const = 0;
  bool handed_back = false;  // under the loop's lock: the caller may go on
};

// How many easy handles may fetch helper ranges at once over every host.
constexpr int kMostHelpers = 32;

// The budget for a worker count as typed: at least one, and no more than anyone could use.
int workerBudget(long long worker_count);

class TransferLoop {
 public:
  // workers: files at once, whose connections stay alive between files; settings: the run's
  // connections per host (settings.connections) and rate cap (settings.rate).
  TransferLoop(int workers, const DownloadSettings& settings);
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // Runs the file's transfers on the loop and returns once every one of them has ended. Any thread.
  void run(LoopFile& file);

  // For the files, on the loop's thread only.
  // Sends the transfer's request (its http); it ends in the file's requestEnded.
  void send(LoopTransfer& transfer, bool fresh = false);
  // Ends a running transfer now; the file hears it at once as kind.
  void cancel(LoopTransfer& transfer, RequestEnd::Kind kind, const std::string& message);
  // The transfer needs no handle any more (its connection stays in the pool for the next request).
  void releaseHandle(LoopTransfer& transfer);
  HostRegistry& hosts() { return hosts_; }
  DiskWriter& disk() { return disk_; }
  RateLimiter* rateLimit() { return rate_limit_ ? &*rate_limit_ : nullptr; }

 private:
  void loop();
  void takeNewFiles();
  void readDone();
  void playQueued();
  void tickFiles();
  void onDone(LoopTransfer& transfer, int code);

  HandlePool handles_;
  CURLM* multi_ = nullptr;
  HostRegistry hosts_;
  std::optional<RateLimiter> rate_limit_;
  std::vector<LoopFile*> files_;        // in flight
  std::vector<LoopTransfer*> played_;           // requests a player answers next
  DiskWriter disk_;

  // The hand-off between the callers' threads and the loop: the one lock the loop takes.
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<LoopFile*> inbox_;
  bool quit_ = false;
  std::thread thread_;
};
