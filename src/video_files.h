// video_files.h: the files of one video (the .mp4 and one .srt per track) and their names.
#pragma once

#include <string>

#include "course_page.h"

// One path component made of a name from the page: "/" and "\" (and NUL) replaced by "_".
std::string pathSafeName(const std::string& name);

// A folder name made of a course name: path-safe, and never empty, "." or "..".
std::string courseFolderName(const std::string& course_name);

class ConnectionBudget;

// Downloads the entry's video, then its subtitle tracks in map order, into path, holding one
// connection slot of budget for all of them (more while the video may use idle ones).
void downloadVideo(const VideoEntry& video, const std::string& path, const std::string& quality,
                   ConnectionBudget& budget);
