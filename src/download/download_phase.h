// download_phase.h: the download jobs as one queue, a few videos at once on one loop, with the settings and the reporter every download of the phase shares.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "download/download_context.h"
#include "download/download_reporter.h"
#include "download/download_settings.h"
#include "download/stop_token.h"

class LoopFile;

// A job begun: its files for the run's loop, and its end once the loop handed them back. Neither
// step waits for the network: a job holds no thread while its files are in flight.
class StartedJob {
 public:
  virtual ~StartedJob() = default;
  // The files the loop runs side by side, the first leading (none: nothing for the loop).
  virtual std::vector<LoopFile*> loopFiles() = 0;
  // After the loop handed loopFiles() back: readies the job's next files for the loop (loopFiles()
  // again), or says it has none and end() follows.
  virtual bool next() { return false; }
  // After the loop handed its last files back: each finished and reported; throws the job's failure.
  virtual void end() = 0;
};

// A job with nothing for the loop: work runs at its end.
std::unique_ptr<StartedJob> jobDoneAtEnd(std::function<void()> work);

// One job of the phase: a video and its tracks, or one file.
struct DownloadJob {
  std::string name;  // told with a failure that carries no words of its own
  int files = 1;     // counted in the phase's total
  // Looks at the job's files and prepares them (reads each .part); throws when none can be tried.
  std::function<std::unique_ptr<StartedJob>(const DownloadContext& context)> start;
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

// Where runDownloadJobs begins and ends its jobs.
enum class JobThreads {
  pool,         // on a few helper threads; a failed job is reported, the others go on
  this_thread,  // one by one on the calling thread; a failure is thrown as it is
};

// Runs the jobs and waits for all of them: max_worker jobs at once, taken in list order, their
// files on one loop in that order. Each job begins (looks at its files, reads their .part) and
// ends (flushes, renames, reports) on one of a few helper threads, never the loop's, and no thread
// waits for a job in flight. On the pool, a job that fails is reported (videoFailed) and the others
// go on; at the end the reporter hears phaseFinished, and when any failed, ReportedFailure is
// thrown. Once the stage's stop is set, failures are not reported: the jobs end and DownloadStopped
// is thrown. max_worker is at least 1 (the front ends refuse less where it is typed).
void runDownloadJobs(const std::vector<DownloadJob>& jobs, long long max_worker, const DownloadStage& stage,
                     JobThreads threads = JobThreads::pool);

// The threads the pool begins and ends jobs on, whatever max_worker: the steps are short, and a
// job in flight holds none.
constexpr std::size_t kJobHelperThreads = 2;
