// download_context.h: what each file's download is given by its run: the transfer loop, the settings, the reporter, and the stop.
#pragma once

#include "download/download_reporter.h"
#include "download/download_settings.h"
#include "download/http_request.h"
#include "download/stop_token.h"

class TransferLoop;

struct DownloadContext {
  TransferLoop& loop;  // drives every transfer of the run; holds its connections and rate cap
  const DownloadSettings& settings;
  DownloadReporter& reporter;
  StopToken stop{};  // the run's; a fresh one is never stopped
};
