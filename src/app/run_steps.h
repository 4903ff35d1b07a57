// run_steps.h: the steps the dialogue and the run of links share once a link is known: its video
// page, the course's opening lines, and the download phase.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/console.h"
#include "app/quality_menu.h"
#include "app/replies.h"
#include "app/video_download.h"
#include "browser/driver.h"
#include "download/download_phase.h"
#include "platform/folder.h"
#include "site/episodes.h"
#include "site/links.h"

// Starts the browser session of a run.
using BrowserFactory = std::function<std::unique_ptr<Driver>()>;

struct EpisodeDefault {
  std::string label;   // shown in the prompt
  std::string reply;  // taken for an empty reply
};

// The episodes a link of this kind takes when none are asked for.
EpisodeDefault episodeDefaultFor(LinkKind kind);

// What opens a course of other than one entry: its name and its count.
void printCourseLines(Driver& driver, Console& console, long long count);

// What the front ends hand a course's download phase: how one video is saved, what every job
// shares, and whether the course's playlist is written after it.
struct CourseDownloads {
  VideoFetcher fetch;
  DownloadStage stage;
  bool playlist = false;  // <course>.m3u8 in the course's folder
};

// What one link's download takes, built whole by a front end: the dialogue from what was typed,
// the run of links from its options. A typed value that cannot be used is kept as its failure and
// raised where the download first uses it: the stages before it still run.
struct DownloadChoice {
  ParsedReply<EpisodeChoice> episodes;
  QualityChoice quality;
  ParsedReply<long long> workers;
};

// The download phase, its stages in order: the worker count, the course folder (none for the
// current page's video) inside output, the notice, the page's list, the episodes, then the current
// page's video on this thread or the chosen episodes as the phase's queue.
void downloadChosenVideos(Driver& driver, Console& console, const DownloadChoice& choice, const Folder& output,
                          const CourseDownloads& downloads);
