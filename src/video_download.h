// video_download.h: one video's download: its files fetched one after another into the course's folder.
#pragma once

#include "platform/folder.h"
#include "quality_codes.h"
#include "video_entry.h"

struct DownloadContext;

// Downloads the entry's video, then its subtitle tracks in map order, into folder, holding one
// connection of the phase's budget for all of them (and idle ones while the video can use them).
void downloadVideo(const VideoEntry& video, const Folder& folder, Quality quality, const DownloadContext& context);
