// console_readout_test.cpp: the terminal's readout on a clock the test moves.
#include "download/console_readout.h"
#include "download/line_reporter.h"
#include "download/quiet_reporter.h"
#include "messages.h"
#include "text.h"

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
  EXPECT_EQ(run.out[0].rfind("live:a.mp4: 0.00% Speed: 0.00M/S \u00d73|", 0), 0u) << run.out[0];
  EXPECT_EQ(run.out[1].rfind("live:a.mp4: 0.00% Speed: 0.00M/S|", 0), 0u) << run.out[1];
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
  EXPECT_EQ(run.left_on_ending, (std::vector<std::string>{"[第1集]第1讲 - 标清.mp4: 50.00% 已中断 (interrupted)",
                                                           "b.srt: 2.00K 已中断 (interrupted)"}));
  run.now = 102.0;
  run.readout.fileProgress(1, 2 * kMiB);
  run.readout.fileFinished(1);
  EXPECT_EQ(run.left_on_ending, std::vector<std::string>{"b.srt: 2.00K 已中断 (interrupted)"});
  run.readout.fileSkipped(5, "c.mp4");
  run.readout.fileFailed(2, "b.srt: HTTP 404");
  run.readout.videoFailed("b.srt: HTTP 404");
  run.readout.phaseFinished(1, 2);
  EXPECT_TRUE(run.left_on_ending.empty());
  EXPECT_EQ(run.out, (std::vector<std::string>{
                         "live:[第1集]第1讲 - 标清.mp4: 50.00% Speed: 1.00M/S|b.srt: 2.00K Speed: 0.00M/S|"
                         "共 (total) 0/4 个文件 (files)  2.00M/4.00M  Speed: 1.01M/S  剩余 (left) 0:02",
                         "print:[第1集]第1讲 - 标清.mp4: 100.00% 已完成 (done) 4.00M",
                         "live:b.srt: 2.00K Speed: 0.00M/S|共 (total) 1/4 个文件 (files)  4.00M/4.00M  Speed: 1.50M/S  剩余 (left) 0:00",
                         "print:c.mp4: 已存在，跳过",
                         "print:b.srt: 2.00K 失败 (failed)",
                         "live:共 (total) 2/4 个文件 (files)  4.00M/4.00M  Speed: 1.50M/S  剩余 (left) 0:00",
                         "print:下载失败: b.srt: HTTP 404",
                         "live:",
                         "print:" + videosFailedLine(1, 2),
                     }));
}

TEST(ConsoleReadoutTest, LinesAreCutToTheTerminalAndFilesToItsHeight) {
  ReadoutRun run;
  run.screen = {20, 4};  // room for two file lines and the total
  run.readout.phaseStarted(3);
  for (FileId id : {1, 2, 3}) run.readout.fileStarted(id, "[第" + std::to_string(id) + "集]很长的标题.mp4", 100, 0);
  run.readout.refresh();
  ASSERT_EQ(run.out.size(), 1u);
  EXPECT_EQ(run.out[0], "live:[第1集]很长的标题.m|[第2集]很长的标题.m|共 (total) 0/3 个文");  // 19 columns each
}

TEST(ConsoleReadoutTest, WordsOfTheLines) {
  EXPECT_EQ(fileReadoutLine("a.mp4", 3 * kMiB, 1 * kMiB, 0.59 * kMiB), "a.mp4: 33.33% Speed: 0.59M/S");
  EXPECT_EQ(fileReadoutLine("a.mp4", std::nullopt, 3 * kMiB, 0), "a.mp4: 3.00M Speed: 0.00M/S");
  EXPECT_EQ(fileReadoutLine("a.mp4", 0, 0, 0), "a.mp4: 0.00M Speed: 0.00M/S");
  EXPECT_EQ(fileReadoutLine("a.mp4", 3 * kMiB, 1 * kMiB, 0.59 * kMiB, 1), "a.mp4: 33.33% Speed: 0.59M/S");
  EXPECT_EQ(fileReadoutLine("a.mp4", 3 * kMiB, 1 * kMiB, 0.59 * kMiB, 4), "a.mp4: 33.33% Speed: 0.59M/S \u00d74");
  EXPECT_EQ(totalReadoutLine(2, 8, 512 * 1024, 10 * kMiB, 0), "共 (total) 2/8 个文件 (files)  512.00K/10.00M  Speed: 0.00M/S  剩余 (left) --:--");
  const std::pair<double, const char*> durations[] = {{0, "0:00"}, {42.4, "0:42"}, {725, "12:05"}, {3723, "1:02:03"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(formatDuration(seconds), text) << seconds;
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
