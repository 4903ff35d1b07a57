// file_names.h: the names a course is saved under: path-safe names from the page, the course's
// folder, and the names of one video's files.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/folder.h"
#include "site/quality_codes.h"
#include "site/video_entry.h"

// One path component made of a name from the page: "/", "\\" and the characters that steer a
// terminal or hide a name's real order (see withoutControlCharacters) replaced by "_".
std::string pathSafeName(const std::string& name);

// A folder name made of a course name: path-safe, short enough for the file system, and never
// empty, "." or "..".
std::string courseFolderName(const std::string& course_name);

// The folder for a course's files inside parent, created unless it exists, and held open. A link
// of its name is followed, and the folder used, only when they are ours (Folder::child); something
// else of that name is a failure.
Folder openCourseFolder(const std::string& course_name, const Folder& parent);

// How subtitle files are named (--subtitle-names).
enum class SubtitleNames {
  classic,  // "<name> - <track>字幕.srt": the default
  player,   // "<video's base name>.<language>.srt", which players load with the video by themselves
};

// The language code a player reads from a track's name ("中文" zh, "英文" en, ...); "" for a name
// that names no language it knows.
std::string trackLanguage(const std::string& track);

// The files of one video, in download order, with their addresses: "<name> - <label>.mp4", then
// per track "<name> - <track>字幕.srt" (classic) or "<name> - <label>.<language or track>.srt"
// (player). Names fit the file system's limit (the title is shortened first, keeping the "[第N集]"
// prefix, the label and the ending) and are unique within the video.
std::vector<std::pair<std::string, std::string>> videoFiles(const VideoEntry& video, Quality quality,
                                                            SubtitleNames names = SubtitleNames::classic);
