// video_download.h: one video's download: its files fetched one after another into the course's folder.
#pragma once

#include "site/file_names.h"
#include "platform/folder.h"
#include "site/quality_codes.h"
#include "site/video_entry.h"

struct DownloadContext;

// Downloads the entry's video, then its subtitle tracks in map order, into folder, on the phase's
// loop: the video's connection, kept alive, carries its tracks too. A track saved by an earlier
// run under the other naming counts as that track: it is checked there, not fetched again.
void downloadVideo(const VideoEntry& video, const Folder& folder, Quality quality, const DownloadContext& context,
                   SubtitleNames names = SubtitleNames::classic);
