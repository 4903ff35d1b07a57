// file_names_test.cpp: names from the page as path components, the names of a video's files, and the folders they are saved into.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/output_file.h"
#include "site/file_names.h"
#include "test_support.h"

TEST(VideoFiles, PathSafeNames) {
  EXPECT_EQ(pathSafeName("a/b\\c"), "a_b_c");
  EXPECT_EQ(pathSafeName("[第1集]导论：何为..."), "[第1集]导论：何为...");
  EXPECT_EQ(pathSafeName(std::string("a\0b", 3)), "a_b");
  const std::pair<std::string, std::string> folders[] = {
      {"", "_"}, {".", "_."}, {"..", "_.."}, {"...", "_..."}, {"../x", ".._x"}, {"/", "_"}, {"课程", "课程"}, {".a", ".a"}};
  for (const auto& [name, folder] : folders) EXPECT_EQ(courseFolderName(name), folder) << name;
}

TEST(VideoFiles, ControlAndBidiCharactersBecomeUnderscores) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[31m红\x1b]0;t\x07", "_[31m红_]0;t_"},
      {"a\rb\nc\x7f", "a_b_c_"},
      {"x\xc2\x85y\xc2\x9f", "x_y_"},                        // C1
      {"\xe2\x80\xaegpj.exe", "_gpj.exe"},                   // U+202E right-to-left override
      {"\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9z", "___z"},     // U+202A, U+2066, U+2069
      {"中文\xe2\x80\x94—ok", "中文\xe2\x80\x94—ok"},        // U+2014 is no control
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(pathSafeName(name), safe) << name;
}

// --subtitle-names player: the video's own base name, then the track's language, as players look
// for them beside the video; a name of no known language stands as itself, made path-safe.
TEST(VideoFiles, SubtitleNamesPlayersLoad) {
  VideoEntry video{"[第2集]导论", "v", {{"中文", "a"}, {"英文", "b"}, {"中英/双语", "c"}, {"简体中文", "d"}}};
  const std::vector<std::string> expected = {"[第2集]导论 - 标清.mp4", "[第2集]导论 - 标清.zh.srt",
                                             "[第2集]导论 - 标清.en.srt", "[第2集]导论 - 标清.中英_双语.srt",
                                             "[第2集]导论 - 标清.zh-2.srt"};
  const auto files = videoFiles(video, Quality::Sd, SubtitleNames::player);
  ASSERT_EQ(files.size(), expected.size());
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i].first, expected[i]) << i;
  EXPECT_EQ(files[4].second, "d");
  // The classic names stay the default.
  EXPECT_EQ(videoFiles(video, Quality::Sd)[1].first, "[第2集]导论 - 中文字幕.srt");
  const std::pair<const char*, const char*> languages[] = {{"中文", "zh"}, {"英文", "en"}, {"English", "en"},
                                                           {"日文", "ja"}, {"中英", ""}, {"", ""}};
  for (const auto& [track, code] : languages) EXPECT_EQ(trackLanguage(track), code) << track;
}

TEST(VideoFiles, NamesOfOneVideo) {
  // Tracks that come out alike once path-safe are both kept, under distinct names.
  VideoEntry clash{"[第1集]讲", "v", {{"中/英", "a"}, {"中_英", "b"}, {"中\\英", "c"}}};
  const auto files = videoFiles(clash, Quality::Hd);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], (std::pair<std::string, std::string>{"[第1集]讲 - 高清.mp4", "v"}));
  EXPECT_EQ(files[1].first, "[第1集]讲 - 中_英字幕.srt");
  EXPECT_EQ(files[2].first, "[第1集]讲 - 中_英 (2)字幕.srt");
  EXPECT_EQ(files[3].first, "[第1集]讲 - 中_英 (3)字幕.srt");
  EXPECT_EQ(files[2].second, "b");

  // A long title is shortened on a character boundary, keeping the prefix, the label and the ending.
  std::string title;
  for (int i = 0; i < 100; ++i) title += "长";  // 300 bytes
  VideoEntry long_one{"[第12集]" + title, "v", {{"中文", "s"}}};
  for (const auto& [file, url] : videoFiles(long_one, Quality::Share)) {
    EXPECT_LE(file.size(), 255u) << file;
    EXPECT_EQ(file.rfind("[第12集]长长", 0), 0u) << file;
    EXPECT_EQ(file.find("\xe9\x95"), file.find("长")) << "a character was cut in two";
  }
  const auto long_files = videoFiles(long_one, Quality::Share);
  EXPECT_TRUE(long_files[0].first.ends_with("长 - 标清（包含字幕）.mp4")) << long_files[0].first;
  EXPECT_TRUE(long_files[1].first.ends_with("长 - 中文字幕.srt")) << long_files[1].first;
  EXPECT_LE(courseFolderName(title + title).size(), 255u);
}

TEST(VideoFiles, LongTracksThatMeetOnceShortenedKeepTheirNumber) {
  // Tracks that differ only past the cut: each file keeps a name of its own, its number intact.
  const std::string a240(240, 'A');
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"two long", {a240 + "1", a240 + "2"}},
      {"twelve long", {a240 + "1", a240 + "2", a240 + "3", a240 + "4", a240 + "5", a240 + "6", a240 + "7",
                       a240 + "8", a240 + "9", a240 + "10", a240 + "11", a240 + "12"}},
      {"a number already in a name", {a240 + "1", a240 + "2", a240 + " (2)"}},
  };
  for (const auto& [what, tracks] : cases) {
    VideoEntry video{"[第3集]" + std::string(200, 'T'), "v", {}};
    for (std::size_t i = 0; i < tracks.size(); ++i) video.srt.emplace_back(tracks[i], "s" + std::to_string(i));
    const auto files = videoFiles(video, Quality::Hd);
    ASSERT_EQ(files.size(), tracks.size() + 1) << what;
    std::set<std::string> names;
    for (std::size_t i = 1; i < files.size(); ++i) {
      const std::string& file = files[i].first;
      EXPECT_LE(file.size(), 255u - 15u) << what << ": " << file;
      EXPECT_EQ(file.rfind("[第3集]", 0), 0u) << what << ": " << file;
      EXPECT_TRUE(file.ends_with("字幕.srt")) << what << ": " << file;
      if (i > 1) {
        EXPECT_TRUE(file.ends_with(" (" + std::to_string(i) + ")字幕.srt")) << what << ": " << file;
      }
      names.insert(file);
    }
    EXPECT_EQ(names.size(), tracks.size()) << what << ": two tracks share a file";
  }
}

// Named for players, a long track gives way and the video's own name stays whole before it; beside
// a title at the limit some of the track is kept all the same.
TEST(VideoFiles, LongTracksNamedForPlayersKeepTheVideosName) {
  const std::string long_title = "[第3集]" + std::string(300, 'T');
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"第1讲", {std::string(250, 'a'), std::string(300, 'b'), std::string(5000, 'c')}},
      {"第1讲", {std::string(300, 'd') + "1", std::string(300, 'd') + "2", "中文", "中文 "}},
      {long_title, {std::string(300, 'e'), "中文", std::string(300, 'e') + "x"}},
  };
  for (const auto& [title, tracks] : cases) {
    VideoEntry video{title, "v", {}};
    for (std::size_t i = 0; i < tracks.size(); ++i) video.srt.emplace_back(tracks[i], "s" + std::to_string(i));
    const auto files = videoFiles(video, Quality::Hd, SubtitleNames::player);
    ASSERT_EQ(files.size(), tracks.size() + 1);
    const std::string base = files[0].first.substr(0, files[0].first.size() - 4);
    std::set<std::string> names;
    for (std::size_t i = 1; i < files.size(); ++i) {
      const std::string& file = files[i].first;
      EXPECT_LE(file.size(), 255u - 15u) << file;
      EXPECT_TRUE(file.ends_with(".srt")) << file;
      if (title != long_title) EXPECT_EQ(file.rfind(base + ".", 0), 0u) << file;
      EXPECT_EQ(file.rfind(title.substr(0, 16), 0), 0u) << file;
      names.insert(file);
    }
    EXPECT_EQ(names.size(), tracks.size()) << title.substr(0, 20) << ": two tracks share a file";
  }
}

TEST(VideoFiles, OutputAndCourseFolders) {
  ScopedWorkingFolder here;
  // Missing parents are made; the prefix always ends in one "/".
  EXPECT_EQ(Folder::output("下载/课程们").shown(), "下载/课程们/");
  EXPECT_EQ(Folder::output("下载/课程们/").shown(), "下载/课程们/");
  EXPECT_EQ(Folder::output(here.path() + "/abs").shown(), here.path() + "/abs/");
  const Folder output = Folder::output("下载/课程们/");
  EXPECT_EQ(openCourseFolder("微积分", output).shown(), "下载/课程们/微积分/");
  EXPECT_EQ(openCourseFolder("微积分", output).shown(), "下载/课程们/微积分/");  // there already
  EXPECT_TRUE(std::filesystem::is_directory(here.path() + "/下载/课程们/微积分"));
  EXPECT_EQ(filesIn(here.path()), (std::set<std::string>{"下载", "abs"}));

  writeFile(here.path() + "/taken", "mine");
  EXPECT_THROW(Folder::output("taken"), std::runtime_error);
  EXPECT_THROW(Folder::output("taken/below"), std::exception);
  EXPECT_THROW(openCourseFolder("taken", Folder::working()), std::runtime_error);
  EXPECT_EQ(readFile(here.path() + "/taken"), "mine");
}

TEST(VideoFiles, FilesGoIntoTheFolderOpenedWhateverLaterHappensToItsName) {
  ScopedWorkingFolder here;
  std::filesystem::create_directory(here.path() + "/victim");
  const Folder course = openCourseFolder("课程", Folder::working());
  // During the run its name is taken away and a link to another folder put in its place.
  std::filesystem::rename(here.path() + "/课程", here.path() + "/moved");
  std::filesystem::create_directory_symlink("victim", here.path() + "/课程");

  OutputFile part = OutputFile::createNew({&course, "a.mp4.part"});
  part.writeAt("abc", 3, 0);
  part.close();
  writeFileAtomically({&course, "a.mp4.part.state"}, "state");
  replaceEntry({&course, "a.mp4.part"}, {&course, "a.mp4"});
  EXPECT_EQ(lookAtEntry({&course, "a.mp4"}).size, 3u);

  EXPECT_EQ(filesIn(here.path() + "/victim"), std::set<std::string>{});
  EXPECT_EQ(filesIn(here.path() + "/moved"), (std::set<std::string>{"a.mp4", "a.mp4.part.state"}));
  EXPECT_EQ(readFile(here.path() + "/moved/a.mp4"), "abc");
}
