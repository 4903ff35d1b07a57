// playlist_test.cpp: the course playlist's text and which episodes it lists.
#include "site/playlist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#ifndef _WIN32
#include <unistd.h>

#include "test_support.h"  // the POSIX test support: temporary folders, other accounts
#endif

TEST(Playlist, TextIsExtendedM3uInTheGivenOrder) {
  EXPECT_EQ(playlistText({}), "#EXTM3U\n");
  EXPECT_EQ(playlistText({{"[第1集]导论", "[第1集]导论 - 超清.mp4"}, {"[第3集]第3讲\r\n", "[第3集]第3讲__ - 标清.mp4"}}),
            "#EXTM3U\n"
            "#EXTINF:-1,[第1集]导论\n"
            "[第1集]导论 - 超清.mp4\n"
            "#EXTINF:-1,[第3集]第3讲__\n"
            "[第3集]第3讲__ - 标清.mp4\n");
  EXPECT_EQ(playlistName("葡萄酒/文化"), "葡萄酒_文化.m3u8");
}

// The names standing in the folder, for playlistItems.
std::set<std::string> g_standing;
bool standing(const Folder&, const std::string& name) { return g_standing.count(name) > 0; }

TEST(Playlist, ListsTheCoursesEpisodesWhoseVideoIsThereInCourseOrder) {
  std::vector<VideoEntry> list;
  for (int n = 1; n <= 4; ++n) list.push_back({"[第" + std::to_string(n) + "集]第" + std::to_string(n) + "讲", "http://m/" + std::to_string(n), {}});
  const Folder folder = Folder::working();
  // Episode 2 is there in another quality (an earlier run's), episode 4 only as a subtitle.
  g_standing = {"[第3集]第3讲 - 高清.mp4", "[第1集]第1讲 - 高清.mp4", "[第1集]第1讲 - 标清.mp4",
                "[第2集]第2讲 - 标清（包含字幕）.mp4", "[第4集]第4讲 - 中文字幕.srt"};
  const std::vector<PlaylistItem> items = playlistItems(list, Quality::Hd, standing, folder);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].file, "[第1集]第1讲 - 高清.mp4");  // the chosen quality's first
  EXPECT_EQ(items[1].file, "[第2集]第2讲 - 标清（包含字幕）.mp4");
  EXPECT_EQ(items[2].file, "[第3集]第3讲 - 高清.mp4");
  EXPECT_EQ(items[2].title, "[第3集]第3讲");
}

#ifndef _WIN32
// Another account's <course>.m3u8 (as root, played by "nobody") is refused and stays as it was,
// and nothing of the write is left beside it; the user's own is rewritten whole.
TEST(Playlist, WrittenWholeOrNotAtAllAndNothingLeftBeside) {
  const std::string folder = makeTempFolder();
  const Folder held = Folder::at(folder);
  const std::vector<VideoEntry> list{{"[第1集]一", "http://m/1", {}}};
  const std::string playlist = folder + "/课程.m3u8";
  writeCoursePlaylist(list, Quality::Sd, "课程", held);
  EXPECT_EQ(readFile(playlist), "#EXTM3U\n");
  writeFile(folder + "/[第1集]一 - 标清.mp4", "x");
  writeCoursePlaylist(list, Quality::Sd, "课程", held);
  EXPECT_EQ(readFile(playlist), "#EXTM3U\n#EXTINF:-1,[第1集]一\n[第1集]一 - 标清.mp4\n");
  const std::optional<Account> nobody = accountNamed("nobody");
  if (::geteuid() == 0 && nobody) {
    ASSERT_EQ(::chown(playlist.c_str(), nobody->uid, nobody->gid), 0);
    EXPECT_THROW(writeCoursePlaylist(list, Quality::Sd, "课程", held), std::runtime_error);
    EXPECT_EQ(readFile(playlist), "#EXTM3U\n#EXTINF:-1,[第1集]一\n[第1集]一 - 标清.mp4\n");
  }
  EXPECT_EQ(filesIn(folder), (std::set<std::string>{"课程.m3u8", "[第1集]一 - 标清.mp4"}));
  std::filesystem::remove_all(folder);
}
#endif
