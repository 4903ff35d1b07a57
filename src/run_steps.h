// run_steps.h: the steps the dialogue and the run of links share once a link is known: its video
// page, the course's opening lines, and the download phase.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "console.h"
#include "episodes.h"
#include "links.h"
#include "quality.h"
#include "browser/driver.h"
#include "download/download_phase.h"
#include "platform/folder.h"

// Starts the browser session of a run.
using BrowserFactory = std::function<std::unique_ptr<Driver>()>;

struct EpisodeDefault {
  std::string label;   // shown in the prompt
  std::string answer;  // taken for an empty answer
};

// The episodes a link of this kind takes when none are asked for.
EpisodeDefault episodeDefaultFor(LinkKind kind);

// Opens the video page a recognised link leads to (a course list is opened first to find its
// first entry); from then on every page query reads it.
void showVideoPage(Driver& driver, LinkKind kind, const std::string& link);

// What opens a course of other than one entry: its name and its count.
void printCourseLines(Driver& driver, Console& console, long long count);

// The download phase: the course folder (none for the current page's video) inside output, the
// notice, then the current page's video on this thread or the chosen episodes on the worker pool.
// episodes is called only after the folder and the notice, so an answer that cannot be used
// fails there.
void downloadStage(Driver& driver, Console& console, bool current_page, const std::function<EpisodeChoice()>& episodes,
                   const QualityChoice& quality, long long workers, const Folder& output, const DownloadStage& downloads);
