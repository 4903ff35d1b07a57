// download_phase.cpp: the download jobs as one queue in list order, a few at once on one transfer
// loop, begun and ended on a few helper threads; and the failures counted.
#include "download/download_phase.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "common/messages.h"
#include "download/transfer_loop.h"

namespace {

class EndedAtOnce : public StartedJob {
 public:
  explicit EndedAtOnce(std::function<void()> work) : work_(std::move(work)) {}
  std::vector<LoopFile*> loopFiles() override { return {}; }
  void end() override { work_(); }

 private:
  std::function<void()> work_;
};

// The jobs of one phase on the pool: which are in flight, and what became of each.
class JobQueue {
 public:
  JobQueue(const std::vector<DownloadJob>& jobs, int at_once, const DownloadContext& context)
      : jobs_(jobs), started_(jobs.size()), at_once_(at_once), context_(context),
        helpers_(std::min(kJobHelperThreads, jobs.size())) {}

  // Runs every job; returns how many failed.
  int run() {
    admit();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      all_ended_.wait(lock, [&] { return ended_ == jobs_.size(); });
    }
    helpers_.join();
    return failed_;
  }

 private:
  // Begins the next jobs in list order while fewer than at_once are in flight.
  void admit() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (; in_flight_ < at_once_ && next_ < jobs_.size(); ++next_, ++in_flight_)
      asio::post(helpers_, [this, i = next_] { begin(i); });
  }

  void begin(std::size_t i) {
    std::vector<LoopFile*> files;
    try {
      started_[i].job = jobs_[i].start(context_);
      files = started_[i].job->loopFiles();
    } catch (...) {
      started_[i].failure = std::current_exception();
    }
    // Every place is handed in, a failed one empty: the loop takes the queue in order.
    context_.loop.admit(i, std::move(files), [this, i] { asio::post(helpers_, [this, i] { step(i); }); });
  }

  // The loop handed the job's files back: its next files, taken at once (its place is past), or its end.
  void step(std::size_t i) {
    try {
      if (!started_[i].failure && started_[i].job->next()) {
        context_.loop.admit(started_[i].job->loopFiles(), [this, i] { asio::post(helpers_, [this, i] { step(i); }); });
        return;
      }
    } catch (...) {
      started_[i].failure = std::current_exception();
    }
    end(i);
  }

  void end(std::size_t i) {
    try {
      if (started_[i].failure) std::rethrow_exception(started_[i].failure);
      started_[i].job->end();
    } catch (const std::exception& e) {
      failedWith(failureText(e));
    } catch (...) {
      failedWith(jobs_[i].name + ": " + unknownFailure());
    }
    started_[i].job.reset();  // its files are handed back: nothing of the loop's is left in them
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --in_flight_;
      ++ended_;
    }
    all_ended_.notify_all();
    admit();
  }

  void failedWith(const std::string& reason) {
    if (context_.stop.requested()) return;  // a stopped run reports nothing more
    context_.reporter.videoFailed(reason);
    std::lock_guard<std::mutex> lock(mutex_);
    ++failed_;
  }

  struct Started {
    std::unique_ptr<StartedJob> job;
    std::exception_ptr failure;  // from its start
  };

  const std::vector<DownloadJob>& jobs_;
  std::vector<Started> started_;  // each touched by one helper at a time: its begin, then its end
  const std::size_t at_once_;
  const DownloadContext& context_;
  std::mutex mutex_;
  std::condition_variable all_ended_;
  std::size_t next_ = 0;
  std::size_t in_flight_ = 0;
  std::size_t ended_ = 0;
  int failed_ = 0;
  asio::thread_pool helpers_;  // last: joined before the rest goes
};

}  // namespace

std::unique_ptr<StartedJob> jobDoneAtEnd(std::function<void()> work) {
  return std::make_unique<EndedAtOnce>(std::move(work));
}

void runDownloadJobs(const std::vector<DownloadJob>& jobs, long long max_worker, const DownloadStage& stage,
                     JobThreads threads) {
  // The front ends refuse such a count where it is typed; this is a caller's fault.
  if (max_worker < 1) throw std::logic_error("runDownloadJobs needs at least one worker");
  const int total = static_cast<int>(jobs.size());
  int files = 0;
  for (const DownloadJob& job : jobs) files += job.files;
  stage.reporter.phaseStarted(files);

  // One loop drives every transfer of the run: the connections and the one bucket of the rate cap.
  TransferLoop loop(workerBudget(max_worker), stage.settings);
  const DownloadContext context{loop, stage.settings, stage.reporter, stage.stop};

  if (threads == JobThreads::this_thread) {
    for (const DownloadJob& job : jobs) {
      const std::unique_ptr<StartedJob> started = job.start(context);
      loop.run(started->loopFiles());
      while (started->next()) loop.run(started->loopFiles());
      started->end();
    }
    if (stage.before_closing) stage.before_closing();
    stage.reporter.phaseFinished(0, total, stage.folder);
    return;
  }

  int failed = 0;
  if (!jobs.empty()) failed = JobQueue(jobs, workerBudget(max_worker), context).run();
  if (stage.stop.requested()) throw DownloadStopped(bilingual("下载被中断", "interrupted"));
  if (stage.before_closing) stage.before_closing();
  stage.reporter.phaseFinished(failed, total, stage.folder);
  if (failed > 0)
    throw ReportedFailure(videosFailedLine(failed, total));
}
