// playlist.h: the course's playlist, <course>.m3u8 in its folder: the episodes whose video is there, in the course's order.
#pragma once

#include <string>
#include <vector>

#include "platform/folder.h"
#include "site/quality_codes.h"
#include "site/video_entry.h"

struct PlaylistItem {
  std::string title;  // shown by the player
  std::string file;   // relative to the playlist's folder
};

// An extended M3U text, UTF-8: "#EXTM3U", then per item "#EXTINF:-1,<title>" and its file.
std::string playlistText(const std::vector<PlaylistItem>& items);

// The playlist's file name for a course: the course folder's name with ".m3u8".
std::string playlistName(const std::string& course_name);

// The items of the course's list (numbered names) whose video file stands in folder, in list
// order; exists tells whether a file name stands there. A video saved in another quality on an
// earlier run counts too: the chosen quality's name first, then the others.
std::vector<PlaylistItem> playlistItems(const std::vector<VideoEntry>& list, Quality quality,
                                        bool (*exists)(const Folder& folder, const std::string& name), const Folder& folder);

// Writes (or rewrites, whole) the course's playlist in its folder from the course's whole list.
void writeCoursePlaylist(const std::vector<VideoEntry>& list, Quality quality, const std::string& course_name,
                         const Folder& folder);
