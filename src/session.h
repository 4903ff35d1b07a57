// session.h: the console dialogue of one run, from the banner to the clean-up.
#pragma once

#include <functional>
#include <memory>

#include "console.h"
#include "download_phase.h"
#include "webdriver/driver.h"

// Starts the browser session of a run.
using BrowserFactory = std::function<std::unique_ptr<Driver>()>;

// Runs one whole session through console, with a browser from start_browser and each chosen
// video saved by fetch_video. Returns normally after a finished run or an unrecognised link;
// throws on every failure, after the browser has been quit.
void runSession(Console& console, const BrowserFactory& start_browser, const VideoFetcher& fetch_video);
