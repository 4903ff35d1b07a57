// download_phase.h: the download jobs on a pool of workers, with the settings and the reporter every download of the phase shares.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "download/download_context.h"
#include "download/download_reporter.h"
#include "download/download_settings.h"
#include "download/stop_token.h"

// One job of the phase: its files fetched one after another on one worker.
struct DownloadJob {
  std::string name;  // told with a failure that carries no words of its own
  int files = 1;     // counted in the phase's total
  std::function<void(const DownloadContext& context)> fetch;
};

// What every job of a phase shares: the settings the transfers read, where their events go, and
// the stop the entry sets on an ending signal.
struct DownloadStage {
  DownloadSettings settings;
  DownloadReporter& reporter;
  StopToken stop{};
  std::string folder{};  // where the files go, as the closing line names it ("" names none)
  // Runs once every job has ended, before the closing line (a course's playlist, which lists what
  // was saved); what it throws ends the phase in place of the closing line, which would say all went well.
  std::function<void()> before_closing{};
};

// A failure whose report the user has already seen: the entry ends the run with status 1
// without printing it again.
struct ReportedFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where runDownloadJobs runs its jobs.
enum class JobThreads {
  pool,         // on min(max_worker, jobs) worker threads; a failed job is reported, the others go on
  this_thread,  // one by one on the calling thread; a failure is thrown as it is
};

// Runs the jobs in list order and waits for all of them; max_worker is the budget of media
// connections the jobs share. On the pool, a job that fails is reported (videoFailed) and the
// others go on; at the end the reporter hears phaseFinished, and when any failed, ReportedFailure
// is thrown. Once the stage's stop is set, failures are not reported: the jobs end and
// DownloadStopped is thrown. max_worker is at least 1 (the front ends refuse less where it is typed).
void runDownloadJobs(const std::vector<DownloadJob>& jobs, long long max_worker, const DownloadStage& stage,
                     JobThreads threads = JobThreads::pool);
