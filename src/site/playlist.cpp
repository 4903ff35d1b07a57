// playlist.cpp: the course's .m3u8: its text, which episodes it lists, and writing it beside them.
#include "site/playlist.h"

#include "common/text.h"
#include "platform/output_file.h"
#include "site/file_names.h"

std::string playlistText(const std::vector<PlaylistItem>& items) {
  std::string text = "#EXTM3U\n";
  // A line break in a title would end its line early: the title is shown as it is saved.
  for (const PlaylistItem& item : items) text += "#EXTINF:-1," + withoutControlCharacters(item.title) + "\n" + item.file + "\n";
  return text;
}

std::string playlistName(const std::string& course_name) { return courseFolderName(course_name) + ".m3u8"; }

std::vector<PlaylistItem> playlistItems(const std::vector<VideoEntry>& list, Quality quality,
                                        bool (*exists)(const Folder& folder, const std::string& name), const Folder& folder) {
  std::vector<Quality> order{quality};
  for (const QualityInfo& info : kQualities)
    if (info.quality != quality) order.push_back(info.quality);
  std::vector<PlaylistItem> items;
  for (const VideoEntry& entry : list) {
    for (const Quality q : order) {
      const std::string file = videoFiles(entry, q).front().first;
      if (exists(folder, file)) {
        items.push_back({entry.name, file});
        break;
      }
    }
  }
  return items;
}

void writeCoursePlaylist(const std::vector<VideoEntry>& list, Quality quality, const std::string& course_name,
                         const Folder& folder) {
  const auto exists = [](const Folder& in, const std::string& name) {
    return lookAtEntry(FolderEntry{&in, name}).kind == EntryKind::regular_file;
  };
  writeFileAtomically(FolderEntry{&folder, playlistName(course_name)},
                      playlistText(playlistItems(list, quality, exists, folder)));
}
