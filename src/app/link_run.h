// link_run.h: the run of links without questions: each link downloaded (or listed) in turn in one
// browser session.
#pragma once

#include "app/command_line.h"
#include "app/console.h"
#include "app/run_steps.h"

// Downloads each link in turn with the options (or, with --list or --json, prints what it holds),
// in one browser session started for the first link that needs it: no banner, no questions, no
// pause. A link that fails or is not recognised is reported through report_failure and the next
// one runs. Returns 0 when every link finished, 2 when the only failures were -e choosing no
// episode of a course, 1 otherwise. Throws when the output folder cannot
// be used (checked before the browser starts) or the browser cannot be started: no link could run.
int runLinks(const CommandLineOptions& options, Console& console, const BrowserFactory& start_browser,
             const CourseDownloads& downloads, const LineSink& report_failure);
