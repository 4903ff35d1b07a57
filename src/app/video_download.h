// video_download.h: one video's download: its files fetched side by side into the course's folder.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/changed_files.h"
#include "download/download_phase.h"
#include "platform/folder.h"
#include "site/file_names.h"
#include "site/quality_codes.h"
#include "site/video_entry.h"


// Begins the entry's video and its subtitle tracks for the phase's loop, side by side into
// folder, each on a connection of its own kept alive for the next video's; they are looked at and
// ended in that order (the video, then the tracks in map order). Every file is tried: at the job's
// end each failure but the last is reported, the last thrown. A track saved by an earlier run
// under the other naming counts as that track: it is checked there, not fetched again. A file
// already there is treated as existing says.
std::unique_ptr<StartedJob> startVideo(const VideoEntry& video, const Folder& folder, Quality quality,
                                       const DownloadContext& context, SubtitleNames names = SubtitleNames::classic,
                                       ExistingFiles existing = ExistingFiles::checked);

// Begins one video's files into folder (held open for the phase): startVideo, or a stand-in.
using VideoFetcher = std::function<std::unique_ptr<StartedJob>(const VideoEntry& video, const Folder& folder, Quality quality,
                                        const DownloadContext& context)>;

// The download jobs of these videos, each one's files into folder in one quality.
std::vector<DownloadJob> videoJobs(const std::vector<VideoEntry>& videos, const Folder& folder, Quality quality,
                                   const VideoFetcher& fetch);
