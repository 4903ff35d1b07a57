// windows_downloader_test.cpp: the Windows build's downloader (libcurl with Schannel) under wine,
// against this build's loopback servers: whole files with Chinese names, progress, refusals, a cut body resumed.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "raw_http_server.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The declared length is taken from the body itself, so the answer is consistent unless a test
// cuts it.
RawResponse answer(const std::string& body) {
  return {rawHead("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n"), body};
}

// Each test gets a fresh folder, so filesIn(folder) shows just what its own downloads left.
class WindowsDownloader : public testing::Test {
 protected:
  void SetUp() override { folder = makeTempFolder(); }
  void TearDown() override { fs::remove_all(folder); }

  ProgramRun download(const std::string& url, const std::string& name) {
    // The probe reads three lines from its input: the URL, the folder with its closing "/", and
    // the file name. Carriage returns are then taken out of both outputs so the tests can compare
    // lines ending in a plain newline.
    ProgramRun r = runProgram(WINE_LAUNCHERS "download_probe", url + "\n" + folder + "/\n" + name + "\n", folder, 60);
    r.out = withoutCarriageReturns(r.out);
    r.err = withoutCarriageReturns(r.err);
    return r;
  }

  std::string folder;
};

TEST_F(WindowsDownloader, WholeBodyUnderItsChineseNameDirectOrRedirected) {
  // 307213 bytes, deliberately no round number, so the last block written is a partial one.
  const std::string body = patterned(300 * 1024 + 13);
  RawHttpServer server({{"/v.mp4", answer(body)},
                        {"/moved", {rawHead("302 Found", "Location: /v.mp4\r\nContent-Length: 0\r\n"), ""}}});
  for (const std::string path : {"/v.mp4", "/moved"}) {
    SCOPED_TRACE(path);
    const std::string name = "[第1集]第1讲 - 超清.mp4";
    ProgramRun r = download(server.url(path), name);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string got = readFile(folder + "/" + name);
    // The sizes are compared first for a readable message; the contents go through EXPECT_TRUE so
    // that a mismatch does not print the whole file.
    ASSERT_EQ(got.size(), body.size());
    EXPECT_TRUE(got == body) << "content differs";
    // Both rounds use the same name, so the file must go, or the redirected round could pass on
    // what the direct one left.
    fs::remove(folder + "/" + name);
  }
}

TEST_F(WindowsDownloader, RefusedAnswersCreateNoFile) {
  // The first answer is a 200 with a body but no declared length, the second an error status with
  // a correct length. Either way the message must name the reason and the file.
  const std::pair<RawResponse, std::string> cases[] = {
      {{rawHead("200 OK", ""), patterned(5000)}, "content-length"},
      {{rawHead("404 Not Found", "Content-Length: 9\r\n"), "not found"}, "HTTP 404"},
  };
  for (const auto& [response, expected] : cases) {
    SCOPED_TRACE(expected);
    RawHttpServer server({{"/f", response}});
    ProgramRun r = download(server.url("/f"), "字幕.srt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("字幕.srt"), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(folder), std::set<std::string>{}) << "a refused answer leaves no file, .part included";
  }
}

TEST_F(WindowsDownloader, ACutBodyResumesFromItsPartFile) {
  // The first answer is cut mid-body; the retry asks for the rest and the file comes out whole,
  // through its .part: the Windows output files (writes at offsets, reopening, the renaming).
  const std::string body = patterned(400 * 1024 + 3);
  // Of the 409603 bytes, 109602 are still to come after the cut.
  const std::size_t sent = 300001;
  RawHttpServer server({});
  server.handle("/v", [&](const std::string& head, int index) {
    RawResponse r = rangedAnswer(body, head);
    // Only the first request (index 0) is cut; later ones get whatever range their head asks for.
    if (index == 0) r.cutAfter = sent;
    return r;
  });
  ProgramRun r = download(server.url("/v"), "中断.mp4");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("中断.mp4: 下载中断，第 2 次尝试"), std::string::npos) << r.out;
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The range starts at 300001, exactly the number of bytes sent, so nothing received before the
  // cut is thrown away or fetched twice.
  EXPECT_NE(requests[1].find("Range: bytes=" + std::to_string(sent) + "-"), std::string::npos) << requests[1];
  EXPECT_TRUE(readFile(folder + "/中断.mp4") == body) << "content differs";
  EXPECT_EQ(filesIn(folder), std::set<std::string>{"中断.mp4"});
}

TEST_F(WindowsDownloader, SlowDownloadPrintsProgressLines) {
  // 20 pieces with pauses of 130 ms stretch the 81920 bytes over roughly 2.5 s, long enough for
  // progress to be printed on the way.
  const std::string body = patterned(20 * 4096);
  RawResponse response = answer(body);
  response.pieceSize = 4096;
  response.pause = 130ms;
  RawHttpServer server({{"/slow", response}});
  ProgramRun r = download(server.url("/slow"), "慢.bin");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFile(folder + "/慢.bin") == body);
  std::istringstream lines(r.out);
  std::string line;
  int count = 0;
  const std::regex shape(R"(慢\.bin: \d+\.\d\d% Speed: \d+\.\d\dM/S)");
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  // The progress lines, then the file named once as saved.
  ASSERT_FALSE(all.empty());
  // 81920 / 1024 gives the 80.0 KiB. This closing line has another form than the progress lines,
  // so it is taken off before the rest are matched against the pattern.
  EXPECT_EQ(all.back(), "慢.bin: 100.0% 已完成 (done) 80.0 KiB");
  all.pop_back();
  for (const std::string& progress : all) {
    EXPECT_TRUE(std::regex_match(progress, shape)) << progress;
    ++count;
  }
  // How many lines appear depends on timing, so just one is required.
  EXPECT_GE(count, 1) << r.out;
}

}  // namespace
