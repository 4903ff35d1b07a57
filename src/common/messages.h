// messages.h: what the user reads, in one voice: the "中文 (English)" form, the error line, and each
// text written in more than one place.
#pragma once

#include <exception>
#include <string>

// "中文 (English)": the Chinese first, the English in brackets after it.
std::string bilingual(const std::string& chinese, const std::string& english);

// A failure as the user reads it: "错误: what", one line with its line break.
std::string errorLine(const std::string& what);

// The press-any-key text of the closing pause, as the Windows shell's "pause" prints it.
inline const std::string kPauseText = "请按任意键继续. . .";

// The closing line of a run where everything was saved.
inline const std::string kAllDownloaded = "已成功下载全部视频及字幕";

// The closing line of a run where some videos failed.
std::string videosFailedLine(int failed, int total);

// The dialogue's line for a link it cannot read; a link on the command line fails with it.
inline const std::string kLinkNotRecognised = "无法识别链接网页，无法下载";

// The error line when the console's output can no longer be written.
std::string consoleClosedLine();

// A file another account owns where ours would stand (a .part, its state, a final name): never
// read, resumed, skipped as whole or replaced. "path: words: owner"; the words alone for tests.
inline const std::string kOthersFile = bilingual("文件属于其他用户，不会使用", "the file belongs to another user");
std::string othersFileText(const std::string& path, const std::string& owner);

// A file the disk has no room for: "path: 磁盘空间不足 (not enough disk space): 需要 (needed) N,
// 可用 (free) M", the sizes as the readouts show them.
std::string noRoomText(const std::string& path, const std::string& needed, const std::string& free);

// The folder a run saves into was removed under it: "文件夹已被删除 (the folder was removed): path".
std::string folderRemovedText(const std::string& folder);

// A failure the program has no words of its own for.
std::string unknownFailure();

// What a caught failure says to the user: ours whole; a library's or the system's own message
// (std::system_error, std::bad_alloc, a logic or parse error) after our words, as the detail.
std::string failureText(const std::exception& e);
