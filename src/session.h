// session.h: the console dialogue of one run, from the banner to the clean-up, and the run of links without questions.
#pragma once

#include <functional>
#include <memory>

#include "command_line.h"
#include "console.h"
#include "download/download_phase.h"
#include "webdriver/driver.h"

// Starts the browser session of a run.
using BrowserFactory = std::function<std::unique_ptr<Driver>()>;

// Runs one whole session through console, with a browser from start_browser and each chosen
// video saved through downloads. Returns normally after a finished run or an unrecognised link;
// throws on every failure, after the browser has been quit.
void runSession(Console& console, const BrowserFactory& start_browser, const DownloadStage& downloads);

// Downloads each link in turn with the options (or, with --list or --json, prints what it holds),
// in one browser session started for the first link that needs it: no banner, no questions, no pause. A link that fails or is not recognised
// is reported through report_failure and the next one runs. Returns 0 when every link finished,
// 1 otherwise. Throws when the output folder cannot be used (checked before the browser starts)
// or the browser cannot be started: no link could run.
int runLinks(const CommandLineOptions& options, Console& console, const BrowserFactory& start_browser,
             const DownloadStage& downloads, const LineSink& report_failure);
