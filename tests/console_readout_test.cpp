// console_readout_test.cpp: the terminal's readout on a clock the test moves.
#include "common/messages.h"
#include "common/text.h"
#include "download/report/byte_units.h"
#include "download/report/console_readout.h"
#include "download/report/line_reporter.h"
#include "download/report/quiet_reporter.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Everything the readout writes, in order: "print:" a line that stays, "live:" the live lines joined
// by "|"; and the lines the last live ones leave if Ctrl+C ends the program.
struct ReadoutRun {
  double now = 100.0;
  ScreenSize screen{200, 40};
  std::vector<std::string> out;
  std::vector<std::string> left_on_ending;
  ConsoleReadout readout{ReadoutOutput{[this](const std::string& line) { out.push_back("print:" + line); },
                                       [this](const std::vector<std::string>& lines, const std::vector<std::string>& left) {
                                         std::string joined;
                                         for (const std::string& l : lines) joined += (joined.empty() ? "" : "|") + l;
                                         out.push_back("live:" + joined);
                                         left_on_ending = left;
                                       },
                                       [this] { return screen; }},
                         [this] { return now; }, false};
};

TEST(ConsoleReadoutTest, AFileOnSeveralConnectionsSaysHowManyWhileTheyLast) {
  ReadoutRun run;
  run.readout.phaseStarted(1);
  run.readout.fileStarted(1, "a.mp4", 4 * kMiB, 0);
  run.readout.fileConnections(1, 3);
  run.readout.fileConnections(9, 5);  // a file not in flight changes nothing
  run.readout.refresh();
  run.readout.fileConnections(1, 1);
  run.readout.refresh();
  ASSERT_EQ(run.out.size(), 2u);
  EXPECT_EQ(run.out[0].rfind("live:a.mp4: 0.0% 0 B/4.00 MiB 0 B/s 剩余 --:-- \u00d73|", 0), 0u) << run.out[0];
  EXPECT_EQ(run.out[1].rfind("live:a.mp4: 0.0% 0 B/4.00 MiB 0 B/s 剩余 --:--|", 0), 0u) << run.out[1];
}

TEST(ConsoleReadoutTest, FilesInFlightAndTotalThenTheLinesThatStay) {
  ReadoutRun run;
  run.readout.phaseStarted(4);
  run.readout.fileStarted(1, "[第1集]第1讲 - 标清.mp4", 4 * kMiB, 1 * kMiB);  // resumed: 1 MiB held
  run.readout.fileStarted(2, "b.srt", std::nullopt, 0);
  run.now = 101.0;
  run.readout.fileProgress(1, 1 * kMiB);
  run.readout.fileProgress(2, 2048);
  run.readout.fileProgress(3, 4096);  // a file never started counts in the speed only
  run.readout.refresh();
  EXPECT_EQ(run.left_on_ending, (std::vector<std::string>{"[第1集]第1讲 - 标清.mp4: 50.0% 已中断 (interrupted)",
                                                           "b.srt: 2.00 KiB 已中断 (interrupted)"}));
  run.now = 102.0;
  run.readout.fileProgress(1, 2 * kMiB);
  run.readout.fileFinished(1);
  EXPECT_EQ(run.left_on_ending, std::vector<std::string>{"b.srt: 2.00 KiB 已中断 (interrupted)"});
  run.readout.fileSkipped(5, "c.mp4");
  run.readout.fileFailed(2, "b.srt: HTTP 404");
  run.readout.videoFailed("b.srt: HTTP 404");
  run.readout.phaseFinished(1, 2, "");
  EXPECT_TRUE(run.left_on_ending.empty());
  EXPECT_EQ(run.out, (std::vector<std::string>{
                         "live:[第1集]第1讲 - 标清.mp4: 50.0% 2.00/4.00 MiB 1.00 MiB/s 剩余 0:02|b.srt: 2.00 KiB 2.00 KiB/s|"
                         "共 (total): 0/4 个文件 (files) 2.00/4.00 MiB 1.01 MiB/s 剩余 (left) 0:02",
                         "print:[第1集]第1讲 - 标清.mp4: 100.0% 已完成 (done) 4.00 MiB",
                         "live:b.srt: 2.00 KiB 1.00 KiB/s|共 (total): 1/4 个文件 (files) 4.00/4.00 MiB 1.50 MiB/s 剩余 (left) 0:00",
                         "print:c.mp4: 已存在，跳过",
                         "print:b.srt: 2.00 KiB 失败 (failed)",
                         "live:共 (total): 2/4 个文件 (files) 4.00/4.00 MiB 1.50 MiB/s 剩余 (left) 0:00",
                         "print:下载失败: b.srt: HTTP 404",
                         "live:",
                         "print:汇总 (summary): 2 个文件完成 (files done), 1 个已存在 (there already), 1 个失败 (failed), "
                         "3.01 MiB, 用时 (time) 0:02, 平均 (average) 1.50 MiB/s",
                         "print:" + videosFailedLine(1, 2),
                     }));
  // Several links: what they came to together, after the last.
  run.readout.phaseStarted(1);
  run.readout.phaseFinished(0, 1, "");
  run.out.clear();
  run.readout.runFinished();
  ASSERT_EQ(run.out.size(), 1u);
  EXPECT_EQ(run.out[0].rfind("print:全部链接汇总 (all links): 2 个文件完成 (files done), 1 个已存在 (there already), ", 0), 0u)
      << run.out[0];
}

// The lines at each width: the name gives way (its start and end kept) before the numbers, the
// numbers go the least needed first; a line that stays keeps more of the name (its episode number
// and extension whole down to 40 columns), and no line is wider than its room.
TEST(ConsoleReadoutTest, NarrowTerminalsShortenTheNameBeforeTheNumbers) {
  const std::string name = "[第12集]微积分的基本定理与应用 - 标清.mp4";  // 41 columns
  const struct {
    std::size_t columns;
    std::string live, done;
  } cases[] = {
      {119, name + ": 39.6% 1.19/3.00 MiB 512 KiB/s 剩余 0:04 \u00d74", name + ": 100.0% 已完成 (done) 3.00 MiB"},
      {59, "[第12集]\u2026清.mp4: 39.6% 1.19/3.00 MiB 512 KiB/s 剩余 0:04 \u00d74",
       "[第12集]微积分的\u2026 - 标清.mp4: 100.0% 已完成 (done) 3.00 MiB"},
      // A terminal of 40 columns: the room of 39.
      {39, "[第12\u2026清.mp4: 39.6% 512 KiB/s 剩余 0:04", "[第12集]微积分\u2026 标清.mp4: 100.0% 已完成"},
      {23, "[第12集]微\u2026.mp4: 39.6%", "[第12集]\u2026清.mp4: 已完成"},
      {12, "[\u2026mp4: 39.6%", "[\u2026p4: 已完成"},
  };
  for (const auto& c : cases) {
    const std::string live = fileReadoutLine(name, 3 * kMiB, 1245000, 512 * 1024, 4, c.columns);
    EXPECT_EQ(live, c.live) << c.columns;
    EXPECT_LE(displayWidth(live), c.columns) << live;
    const std::string done = fileStateLine(name, 3 * kMiB, 3 * kMiB, doneState(3 * kMiB), c.columns);
    EXPECT_EQ(done, c.done) << c.columns;
    EXPECT_LE(displayWidth(done), c.columns) << done;
  }
  // A failed or interrupted file keeps how far it got before its words' English.
  EXPECT_EQ(fileStateLine(name, 3 * kMiB, 1245000, interruptedState(), 39), "[第12集]微积分\u2026- 标清.mp4: 39.6% 已中断");
  EXPECT_EQ(fileStateLine("b.srt", std::nullopt, 2048, failedState(), 39), "b.srt: 2.00 KiB 失败 (failed)");
  EXPECT_EQ(totalReadoutLine(1, 3, 1245000, 3 * kMiB, 512 * 1024, 30), "共 (total): 1/3 个文件 (files)");
  EXPECT_EQ(totalReadoutLine(1, 3, 1245000, 3 * kMiB, 512 * 1024, 23), "共 (total): 1/3");
}

// On a terminal narrower than the summary and the closing line, they break between their parts,
// never inside a word; failures go to the error stream apart.
TEST(ConsoleReadoutTest, TheSummaryAndTheClosingLineBreakBetweenTheirPartsAndFailuresGoApart) {
  ReadoutRun run;
  std::vector<std::string> errors;
  run.screen = {80, 24};
  ConsoleReadout readout{ReadoutOutput{[&run](const std::string& line) { run.out.push_back(line); },
                                       [](const std::vector<std::string>&, const std::vector<std::string>&) {},
                                       [&run] { return run.screen; },
                                       [&errors](const std::string& line) { errors.push_back(line); }},
                         [&run] { return run.now; }, false};
  readout.phaseStarted(2);
  readout.fileStarted(1, "a.mp4", 10, 0);
  readout.fileProgress(1, 10);
  readout.fileFinished(1);
  readout.videoFailed("b.mp4: HTTP 404");
  run.now += 3;
  readout.phaseFinished(1, 2, "/home/用户/下载/一门课程");
  ASSERT_EQ(run.out.size(), 3u);
  EXPECT_EQ(run.out[0], "a.mp4: 100.0% 已完成 (done) 10 B");
  EXPECT_EQ(run.out[1], "汇总 (summary): 1 个文件完成 (files done), 1 个失败 (failed), 10 B,");
  EXPECT_EQ(run.out[2].rfind("  用时 (time) 0:03, 平均 (average) ", 0), 0u) << run.out[2];
  EXPECT_EQ(errors, (std::vector<std::string>{"下载失败: b.mp4: HTTP 404", videosFailedLine(1, 2) + "; 文件在 (files in):",
                                              "  /home/用户/下载/一门课程"}));
  for (const std::string& line : run.out) EXPECT_LE(displayWidth(line), 79u) << line;
}

TEST(ConsoleReadoutTest, FilesBeyondTheTerminalsHeightAreNotDrawn) {
  ReadoutRun run;
  run.screen = {40, 4};  // room for two file lines and the total
  run.readout.phaseStarted(3);
  for (FileId id : {1, 2, 3}) run.readout.fileStarted(id, "[第" + std::to_string(id) + "集]很长的标题.mp4", 100, 0);
  run.readout.refresh();
  ASSERT_EQ(run.out.size(), 1u);
  const std::vector<std::string> lines = splitAll(run.out[0].substr(std::string("live:").size()), "|");
  ASSERT_EQ(lines.size(), 3u) << run.out[0];
  EXPECT_EQ(lines[0].rfind("[第1集]", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("[第2集]", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("共 (total): 0/3 个文件 (files)", 0), 0u) << lines[2];
  for (const std::string& line : lines) EXPECT_LE(displayWidth(line), 39u) << line;
}

TEST(ConsoleReadoutTest, WordsOfTheLines) {
  EXPECT_EQ(fileReadoutLine("a.mp4", 3 * kMiB, 1 * kMiB, 0.59 * kMiB), "a.mp4: 33.3% 1.00/3.00 MiB 604 KiB/s 剩余 0:03");
  EXPECT_EQ(fileReadoutLine("a.mp4", std::nullopt, 3 * kMiB, 0), "a.mp4: 3.00 MiB 0 B/s");
  EXPECT_EQ(fileReadoutLine("a.mp4", 0, 0, 0), "a.mp4: 0 B 0 B/s");
  EXPECT_EQ(fileReadoutLine("a.mp4", 3 * kMiB, 1 * kMiB, 0.59 * kMiB, 4), "a.mp4: 33.3% 1.00/3.00 MiB 604 KiB/s 剩余 0:03 \u00d74");
  EXPECT_EQ(totalReadoutLine(2, 8, 512 * 1024, 10 * kMiB, 0),
            "共 (total): 2/8 个文件 (files) 512 KiB/10.0 MiB 0 B/s 剩余 (left) --:--");
  const std::pair<double, const char*> durations[] = {{0, "0:00"}, {42.4, "0:42"}, {725, "12:05"}, {3723, "1:02:03"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(formatDuration(seconds), text) << seconds;
}

// Sizes and speeds in 1024-based units, named so, with a steady number of figures.
TEST(ByteUnitsTest, SizesAndSpeeds) {
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 B"},          {512, "512 B"},         {1023, "1023 B"},          {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},  {52 * 1024, "52.0 KiB"}, {512 * 1024, "512 KiB"},   {21936128, "20.9 MiB"},
      {3 * kMiB, "3.00 MiB"}, {1288490189, "1.20 GiB"}, {5ull << 40, "5.00 TiB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(formatBytes(bytes), text) << bytes;
  const std::pair<double, const char*> speeds[] = {
      {0, "0 B/s"}, {-5, "0 B/s"}, {534773, "522 KiB/s"}, {0.51 * kMiB, "522 KiB/s"}, {1.5 * kMiB, "1.50 MiB/s"}};
  for (const auto& [speed, text] : speeds) EXPECT_EQ(formatSpeed(speed), text) << speed;
  const std::tuple<std::uint64_t, std::uint64_t, const char*> parts[] = {
      {kMiB, 3 * kMiB, "1.00/3.00 MiB"}, {512 * 1024, 3 * kMiB, "512 KiB/3.00 MiB"}, {0, 0, "0/0 B"}};
  for (const auto& [done, total, text] : parts) EXPECT_EQ(formatBytesOf(done, total), text) << done;
}

}  // namespace

namespace {

// Whether a text holds what can steer a terminal: a C0 control (a line break between lines aside),
// DEL, a C1 control (U+0080-U+009F), or a byte that is no part of valid UTF-8 (a raw 0x9B).
bool steersTerminal(const std::string& text) {
  if (!isUtf8(text)) return true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80) return true;
  }
  return false;
}

}  // namespace

// What a server or a page says (an ETag in a retry's reason, a file name, a failure) reaches the
// terminal only through terminalText, whichever reporter prints it.
TEST(ConsoleReadoutTest, OutsideTextInEveryReportersLinesIsMadeSafe) {
  const std::string name = "第1讲\x1b]0;owned\x07.mp4", reason = "ETag \"\x1b[2J\x1b]0;x\x07\" \xc2\x9b" "31m \x9b" "1m\r";
  std::vector<std::string> lines;
  const LineSink keep = [&lines](const std::string& line) { lines.push_back(line); };
  double now = 0;
  {
    LineDownloadReporter reporter(keep, [&now] { return now; });
    reporter.fileStarted(1, name, 4 * kMiB, 0);
    now = 3;
    reporter.fileProgress(1, 1024);
    reporter.fileSkipped(2, name);
    reporter.fileRetrying(1, name, 2, 5, reason);
    reporter.videoFailed(reason);
  }
  {
    QuietReporter reporter(keep);
    reporter.videoFailed(reason);
  }
  ReadoutRun run;
  run.readout.phaseStarted(2);
  run.readout.fileStarted(1, name, 4 * kMiB, 0);
  run.readout.refresh();
  run.readout.fileRetrying(1, name, 2, 5, reason);
  run.readout.fileSkipped(2, name);
  run.readout.fileFailed(1, reason);
  run.readout.videoFailed(reason);
  lines.insert(lines.end(), run.out.begin(), run.out.end());
  lines.insert(lines.end(), run.left_on_ending.begin(), run.left_on_ending.end());
  ASSERT_GE(lines.size(), 10u);
  for (const std::string& line : lines) {
    EXPECT_FALSE(steersTerminal(line)) << line;
    EXPECT_EQ(line.find("\x1b"), std::string::npos) << line;
  }
  EXPECT_EQ(lines[0].rfind("第1讲_]0;owned_.mp4: ", 0), 0u) << lines[0];  // the Chinese kept
}
