// file_download_test.cpp: one file's download in-process, its answers told by the in-memory
// transport on a fake clock: which answers are taken, resumed, retried or refused, what an earlier run left, and the
// events its reporter hears; the files are real, in a temporary folder.
#include "download/file_download.h"
#include "download/one_file_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "download/http_request.h"
#include "download/part_state.h"
#include "download/range_plan.h"
#include "download/transfer_loop.h"
#include "fake_downloads.h"
#include "memory_transport.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One answer as the request hears it, told at once.
using PlayedAnswer = MemoryAnswer;

PlayedAnswer plainAnswer(long status) { return {status, 0, "", false, {}, {}}; }

// The answer of a server that honours ranges, to a request of body (as a range-honouring server
// on loopback would give it).
PlayedAnswer rangedPlay(const std::string& body, const HttpRequest& request) {
  const std::string size = std::to_string(body.size());
  if (!request.asked.ranged) return {200, body.size(), "", true, {body}, {}};
  const std::uint64_t first = request.asked.from;
  const std::uint64_t end = std::min<std::uint64_t>(body.size(), request.asked.to.value_or(body.size()));
  if (first >= body.size()) return {416, 0, "bytes */" + size, true, {}, {}};
  const std::string part = body.substr(first, end - first);
  return {206, part.size(), "bytes " + std::to_string(first) + "-" + std::to_string(end - 1) + "/" + size, true, {part}, {}};
}

// rangedPlay with its body told in pieces of `size` bytes, `seconds` apart on the fake clock.
PlayedAnswer pacedPlay(const std::string& body, const HttpRequest& request, std::size_t size, double seconds) {
  PlayedAnswer answer = rangedPlay(body, request);
  std::vector<std::string> pieces;
  for (const std::string& whole : answer.pieces)
    for (std::size_t at = 0; at < whole.size(); at += size) pieces.push_back(whole.substr(at, size));
  answer.pieces = pieces;
  answer.piece_seconds = seconds;
  return answer;
}

// What runs on the in-memory transport left: the failure ("" when none), the requests' ranges,
// the reporter's events, the body bytes taken and the connections opened.
struct FakeLineRun {
  std::string failure;
  std::vector<std::string> ranges;
  std::vector<std::string> events;
  std::size_t body_bytes = 0;
  int connections = 0;
  int opened_beside_idle = 0;
};

// Downloads http://site.test/f into each of names in folder, one after another on one loop over
// the in-memory transport, until one fails.
FakeLineRun runOnFakeLine(const MemoryTransport::Answers& answers, const DownloadSettings& settings,
                          const std::string& folder, const std::vector<std::string>& names = {"f.mp4"},
                          FakeClock* given_clock = nullptr) {
  RecordingReporter reporter;
  FakeClock own_clock;
  FakeClock& clock = given_clock ? *given_clock : own_clock;
  auto transport = std::make_unique<MemoryTransport>(answers, clock);
  const MemoryTransport& server = *transport;
  FakeLineRun run;
  TransferLoop loop(settings, std::move(transport), clock.reader());
  for (const std::string& name : names) {
    try {
      downloadFile("http://site.test/f", folder, name, DownloadContext{loop, settings, reporter});
    } catch (const std::runtime_error& e) {
      run.failure = e.what();
      break;
    }
  }
  run.ranges = server.ranges();
  run.events = reporter.events();
  run.body_bytes = server.bodyBytesTaken();
  run.connections = server.connectionsOpened();
  run.opened_beside_idle = server.openedBesideAnIdleOne();
  return run;
}

// What the folder held before the run, and how the played server answers.
struct EarlierRunCase {
  const char* label;
  std::optional<std::string> part;        // a .part before the run
  std::optional<std::string> final_file;  // a file under the final name before the run
  MemoryTransport::Answers answers;
  std::string failure;                    // "" when the file must end whole
  std::vector<std::string> ranges;        // the range each request asked, "" for none
  std::optional<std::size_t> body_bytes;  // body bytes taken in all
  bool skipped = false;
  int retries = -1;  // retry events; -1: one per request after the first
  // The state beside the .part: a first run's (its bytes are the file's first ones), none,
  // one that claims more than the .part holds, or the earlier version's text.
  enum class State { first_bytes, none, claims_more, old_format } state = State::first_bytes;
  bool replace = false;  // --force: a final file of another size is fetched again over it
  bool kept = false;     // the final file stays as it was, said so
};

// Each answer a server may give, against what the folder held before the run: the file ends whole
// or fails with the reason, after the requests, retries and bytes the rules call for.
TEST(FileDownloadTest, AnswersAndEarlierRuns) {
  const std::string body = patterned(300 * 1024 + 7, 3);
  const std::string size = std::to_string(body.size());
  auto ranged = [&](const HttpRequest& request, int) { return rangedPlay(body, request); };
  const std::vector<EarlierRunCase> cases = {
      {"503 once, then 200", {}, {},
       [&](const HttpRequest& request, int index) { return index == 0 ? plainAnswer(503) : rangedPlay(body, request); },
       "", {"", ""}, body.size()},
      {"always 503", {}, {}, [&](const HttpRequest&, int) { return plainAnswer(503); }, "HTTP 503",
       {"", "", "", "", ""}, 0},
      {"404", {}, {}, [&](const HttpRequest&, int) { return plainAnswer(404); }, "HTTP 404", {""}, 0},
      {"a connection cut mid-body, then the rest asked", {}, {},
       [&](const HttpRequest& request, int index) {
         PlayedAnswer answer = rangedPlay(body, request);
         if (index == 0) {
           answer.pieces = {body.substr(0, 70000)};
           answer.end = {RequestEnd::Kind::fault, true, "Transferred a partial file"};
         }
         return answer;
       },
       "", {"", "bytes=70000-"}, body.size()},
      {"ranges ignored, with a stale .part", std::string(1000, 'x'), {},
       [&](const HttpRequest&, int) { return PlayedAnswer{200, body.size(), "", false, {body}, {}}; }, "",
       {"bytes=1000-"}, body.size()},
      {"a 206 that starts elsewhere than asked: one stream, no retry", body.substr(0, 1000), {},
       [&](const HttpRequest& request, int index) {
         if (index > 0) return rangedPlay(body, request);
         return PlayedAnswer{206, body.size(), "bytes 0-" + std::to_string(body.size() - 1) + "/" + size, true, {body}, {}};
       },
       "", {"bytes=1000-", ""}, std::nullopt, false, 0},
      {"a .part resumed", body.substr(0, 5000), {}, ranged, "", {"bytes=5000-"}, body.size() - 5000},
      {"a .part with the earlier version's state resumed", body.substr(0, 5000), {}, ranged, "", {"bytes=5000-"},
       body.size() - 5000, false, -1, EarlierRunCase::State::old_format},
      {"a .part without its state starts afresh", body.substr(0, 5000), {}, ranged, "", {""}, body.size(), false, -1,
       EarlierRunCase::State::none},
      {"a state that claims more than the .part holds starts afresh", body.substr(0, 5000), {}, ranged, "", {""},
       body.size(), false, -1, EarlierRunCase::State::claims_more},
      {"a whole .part", body, {}, ranged, "", {}, 0, false, 0},
      {"a finished file", {}, body, ranged, "", {"bytes=" + size + "-"}, 0, true},
      // A final file of another size is the user's edit: kept from what the check's answer says.
      {"a final file cut short, kept", {}, std::string("short"), ranged, "", {"bytes=5-"}, std::nullopt, false, 0,
       EarlierRunCase::State::first_bytes, false, true},
      {"a final file with bytes added, kept after a HEAD", {}, body + "tail", ranged, "",
       {"bytes=" + std::to_string(body.size() + 4) + "-", ""}, std::nullopt, false, 0,
       EarlierRunCase::State::first_bytes, false, true},
      {"a final file of another size, ranges ignored, kept", {}, std::string("short"),
       [&](const HttpRequest&, int) { return PlayedAnswer{200, body.size(), "", false, {body}, {}}; }, "",
       {"bytes=5-"}, std::nullopt, false, 0, EarlierRunCase::State::first_bytes, false, true},
      {"a final file of another size with --force", {}, std::string("short"), ranged, "", {"bytes=5-", ""},
       std::nullopt, false, 0, EarlierRunCase::State::first_bytes, true},
      {"a final file with bytes added, with --force", {}, body + "tail", ranged, "",
       {"bytes=" + std::to_string(body.size() + 4) + "-", "", ""}, std::nullopt, false, 0,
       EarlierRunCase::State::first_bytes, true},
      {"a 206 to a plain request", {}, {},
       [&](const HttpRequest&, int) { return PlayedAnswer{206, 100, "bytes 0-99/100", true, {body.substr(0, 100)}, {}}; },
       "HTTP 206", {""}, std::nullopt},
      {"a 204", {}, {}, [&](const HttpRequest&, int) { return plainAnswer(204); }, "HTTP 204", {""}, 0},
      {"a 200 without a length", {}, {},
       [&](const HttpRequest&, int) { return PlayedAnswer{200, std::nullopt, "", false, {body}, {}}; },
       "服务器未给出文件大小 (no content-length)", {""}, std::nullopt},
  };
  const std::string folder = makeTempFolder() + "/";
  for (const EarlierRunCase& c : cases) {
    SCOPED_TRACE(c.label);
    for (const char* name : {"f.mp4", "f.mp4.part", "f.mp4.part.state"}) fs::remove(folder + name);
    if (c.part) {
      writeFile(folder + "f.mp4.part", *c.part);
      const std::uint64_t held = c.state == EarlierRunCase::State::claims_more ? body.size() - 10 : c.part->size();
      std::string state = formatPartState({body.size(), {{held, body.size()}}});
      if (c.state == EarlierRunCase::State::old_format) state.replace(0, state.find('\n'), "coursedl-part 1");
      if (c.state != EarlierRunCase::State::none) writeFile(folder + "f.mp4.part.state", state);
    }
    if (c.final_file) writeFile(folder + "f.mp4", *c.final_file);

    DownloadSettings settings;
    settings.retry.waits = {1ms, 2ms, 4ms, 8ms};
    settings.retry.max_attempts = 5;  // as --retries 4: the cap ends these, not the budget
    settings.replace_changed = c.replace;
    const FakeLineRun run = runOnFakeLine(c.answers, settings, folder);
    const std::string& message = run.failure;

    EXPECT_EQ(run.ranges, c.ranges);
    if (c.body_bytes) {
      EXPECT_EQ(run.body_bytes, *c.body_bytes);
    }
    const std::vector<std::string>& events = run.events;
    EXPECT_EQ(std::count(events.begin(), events.end(), "skipped f.mp4"), c.skipped ? 1 : 0)
        << testing::PrintToString(events);
    EXPECT_EQ(std::count(events.begin(), events.end(), "kept f.mp4"), c.kept ? 1 : 0) << testing::PrintToString(events);
    if (c.failure.empty()) {
      EXPECT_EQ(message, "");
      EXPECT_TRUE(readFile(folder + "f.mp4") == (c.kept ? *c.final_file : body)) << "content differs";
      EXPECT_FALSE(fs::exists(folder + "f.mp4.part"));
      EXPECT_FALSE(fs::exists(folder + "f.mp4.part.state"));
    } else {
      EXPECT_NE(message.find(folder + "f.mp4: " + c.failure), std::string::npos) << message;
      EXPECT_FALSE(fs::exists(folder + "f.mp4"));
      EXPECT_EQ(events.back(), "failed: " + message);
    }
    // One event per retry, naming the file and the attempt, in order.
    std::vector<std::string> retries;
    for (const std::string& e : events)
      if (e.rfind("retrying ", 0) == 0) retries.push_back(e.substr(0, e.find(':')));
    const std::size_t expected = c.retries >= 0 ? static_cast<std::size_t>(c.retries) : c.ranges.size() - 1;
    ASSERT_EQ(retries.size(), expected) << testing::PrintToString(events);
    for (std::size_t i = 0; i < retries.size(); ++i)
      EXPECT_EQ(retries[i], "retrying f.mp4 " + std::to_string(i + 2) + "/5");
  }
  fs::remove_all(folder);
}

// Silent, dripping and slow servers on the fake clock: half a minute passes in no time, and the
// stall and the least speed are judged on that clock alone.
TEST(FileDownloadTest, StallsAndTheLeastSpeedOnTheFakeClock) {
  const std::string body = patterned(100 * 1024 + 3, 7);
  auto paced = [&](const HttpRequest& request, std::size_t size, double seconds) {
    return pacedPlay(body, request, size, seconds);
  };
  struct Case {
    const char* label;
    MemoryTransport::Answers answers;
    std::string failure;  // "" when the file must end whole
    std::size_t requests;
    int retries;
  };
  const Case cases[] = {
      {"silent for 40 s each time: no data for 30 s, every attempt made",
       [&](const HttpRequest& r, int) { return paced(r, body.size(), 40); }, "连接停滞", 5, 4},
      {"a byte a second is never silent, yet too slow",
       [&](const HttpRequest& r, int) { return paced(r, 1, 1); }, "速度过低", 5, 4},
      {"silent once, then whole",
       [&](const HttpRequest& r, int index) { return paced(r, index == 0 ? body.size() : 4096, index == 0 ? 40 : 0); },
       "", 2, 1},
      {"8 KiB a second for 13 s: slow, not stalled", [&](const HttpRequest& r, int) { return paced(r, 8192, 1); }, "",
       1, 0},
  };
  const std::string folder = makeTempFolder() + "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const char* name : {"f.mp4", "f.mp4.part", "f.mp4.part.state"}) fs::remove(folder + name);
    DownloadSettings settings;
    settings.retry.waits = {1s, 2s, 4s, 8s};
    settings.retry.max_attempts = 5;
    const FakeLineRun run = runOnFakeLine(c.answers, settings, folder);
    if (c.failure.empty()) {
      EXPECT_EQ(run.failure, "");
      EXPECT_TRUE(readFile(folder + "f.mp4") == body) << "content differs";
    } else {
      EXPECT_NE(run.failure.find(c.failure), std::string::npos) << run.failure;
    }
    EXPECT_EQ(run.ranges.size(), c.requests) << testing::PrintToString(run.ranges);
    EXPECT_EQ(std::count_if(run.events.begin(), run.events.end(),
                            [](const std::string& e) { return e.rfind("retrying ", 0) == 0; }),
              c.retries)
        << testing::PrintToString(run.events);
  }
  fs::remove_all(folder);
}

// Outages at the default policy on the fake clock: a server away for a minute (no connection, a
// reset, 5xx, 429, silence) is waited out and every file ends whole; one that never comes back is
// given up once the budget is spent, after a bounded count of attempts.
TEST(FileDownloadTest, OutagesAreWaitedOutAtTheDefaults) {
  const std::string body = patterned(100 * 1024 + 5, 9);
  FakeClock clock;
  const double start = clock.now();
  const auto away = [&](double seconds) { return clock.now() < start + seconds; };
  const auto failing = [](const std::string& words) { return RequestEnd{RequestEnd::Kind::fault, true, words}; };
  struct Case {
    const char* label;
    MemoryTransport::Answers answers;
    std::string failure;  // "" when every file must end whole
    int at_least, at_most;  // requests in all
  };
  const Case cases[] = {
      {"no connection for 60 s",
       [&](const HttpRequest& r, int) {
         if (!away(60)) return rangedPlay(body, r);
         PlayedAnswer a;
         a.no_answer = true;
         a.end = failing("Failed to connect");
         return a;
       },
       "", 7, 12},
      {"503 for 60 s, no Retry-After",
       [&](const HttpRequest& r, int) { return away(60) ? plainAnswer(503) : rangedPlay(body, r); }, "", 7, 12},
      {"429 with Retry-After: 50 for 60 s",
       [&](const HttpRequest& r, int) {
         PlayedAnswer a = away(60) ? plainAnswer(429) : rangedPlay(body, r);
         if (away(60)) a.retry_after = 50;
         return a;
       },
       "", 3, 5},
      {"a reset mid-body for 60 s",
       [&](const HttpRequest& r, int) {
         PlayedAnswer a = rangedPlay(body, r);
         if (away(60)) {
           a.pieces = {};
           a.end = failing("Connection reset by peer");
         }
         return a;
       },
       "", 7, 12},
      {"silent for 90 s", [&](const HttpRequest& r, int) { return pacedPlay(body, r, body.size(), away(90) ? 40 : 0); },
       "", 3, 6},
      {"503 for ever", [&](const HttpRequest&, int) { return plainAnswer(503); }, "HTTP 503", 10, 20},
  };
  const std::string folder = makeTempFolder() + "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const char* name : {"a.mp4", "b.mp4", "a.mp4.part", "a.mp4.part.state"}) fs::remove(folder + name);
    clock.advance(start - clock.now());
    const FakeLineRun run = runOnFakeLine(c.answers, DownloadSettings{}, folder, {"a.mp4", "b.mp4"}, &clock);
    if (c.failure.empty()) {
      EXPECT_EQ(run.failure, "") << testing::PrintToString(run.events);
      for (const char* name : {"a.mp4", "b.mp4"}) EXPECT_TRUE(readFile(folder + name) == body) << name;
    } else {
      EXPECT_NE(run.failure.find(c.failure), std::string::npos) << run.failure;
      EXPECT_FALSE(fs::exists(folder + "a.mp4"));
    }
    const int requests = static_cast<int>(run.ranges.size());
    EXPECT_GE(requests, c.at_least) << testing::PrintToString(run.events);
    EXPECT_LE(requests, c.at_most) << testing::PrintToString(run.events);
    // No cap was given: the retry lines count the attempts without a total.
    for (const std::string& e : run.events)
      if (e.rfind("retrying ", 0) == 0) EXPECT_NE(e.find("/0:"), std::string::npos) << e;
  }
  fs::remove_all(folder);
}

// Whole answers to a split file's ranges, asked with If-Range, on the fake clock: from the same
// version they only say the server ignored the range (one stream, no attempt spent); from a new
// ETag on every answer, each change costs one attempt however many helpers hear it, and the file
// ends whole on one stream.
TEST(FileDownloadTest, WholeAnswersToRangesOfASplitFile) {
  const std::string body = patterned(kSplitThreshold + 8 * 1024 * 1024 + 1, 17);
  struct Case {
    const char* label;
    bool new_etag_each_time;
    int most_retries;
  };
  const Case cases[] = {{"the same validator: the range ignored", false, 0},
                        {"a new ETag on every answer", true, 2}};
  const std::string folder = makeTempFolder() + "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const char* name : {"f.mp4", "f.mp4.part", "f.mp4.part.state"}) fs::remove(folder + name);
    DownloadSettings settings;
    settings.connections = 8;
    settings.retry.max_attempts = 5;
    const FakeLineRun run = runOnFakeLine(
        [&](const HttpRequest& request, int index) {
          PlayedAnswer answer = request.asked.ranged && request.asked.from > 0 ? PlayedAnswer{200, body.size(), "", true, {body}, {}}
                                                                             : rangedPlay(body, request);
          std::vector<std::string> pieces;
          for (const std::string& whole : answer.pieces)
            for (std::size_t at = 0; at < whole.size(); at += 256 * 1024) pieces.push_back(whole.substr(at, 256 * 1024));
          answer.pieces = pieces;
          answer.piece_seconds = 0.01;
          answer.etag = c.new_etag_each_time ? "\"backend-" + std::to_string(index) + "\"" : "\"one\"";
          return answer;
        },
        settings, folder);
    EXPECT_EQ(run.failure, "");
    EXPECT_TRUE(readFile(folder + "f.mp4") == body) << "content differs";
    std::vector<std::string> retries;
    for (const std::string& e : run.events)
      if (e.rfind("retrying ", 0) == 0) retries.push_back(e);
    EXPECT_LE(retries.size(), static_cast<std::size_t>(c.most_retries)) << testing::PrintToString(retries);
    for (const std::string& e : retries) EXPECT_NE(e.find("文件已变"), std::string::npos) << e;
    EXPECT_GT(run.ranges.size(), 1u) << "the file was split";
  }
  fs::remove_all(folder);
}

// A split file's pieces, and the next file after it, follow on the connections already open: on
// the in-memory transport no connection is opened while one of the host's stands idle. The whole
// download runs on the fake clock, its pieces paced there.
TEST(FileDownloadTest, PiecesAndTheNextFileFollowOnOpenConnections) {
  const std::string body = patterned(kSplitThreshold + 24 * 1024 * 1024 + 5, 13);
  const std::string folder = makeTempFolder() + "/";
  DownloadSettings settings;
  settings.retry.waits = {1ms, 2ms, 4ms, 8ms};
  settings.connections = 6;
  const FakeLineRun run = runOnFakeLine(
      [&](const HttpRequest& request, int) {
        // 256 KiB every 10 ms of the fake clock on each connection, from a file with a validator.
        PlayedAnswer answer = pacedPlay(body, request, 256 * 1024, 0.01);
        answer.validator = "Mon, 01 Dec 2025 10:00:00 GMT";
        return answer;
      },
      settings, folder, {"a.mp4", "b.mp4"});
  EXPECT_EQ(run.failure, "");
  for (const std::string name : {"a.mp4", "b.mp4"}) EXPECT_TRUE(readFile(folder + name) == body) << name;
  EXPECT_GE(run.ranges.size(), 2u * 6) << "each file came in pieces";
  EXPECT_EQ(run.opened_beside_idle, 0);
  // The file's own connection is cut once at each split, closing it; nothing else is closed.
  EXPECT_LE(run.connections, 6 + 2 * 2) << run.ranges.size() << " requests";
  fs::remove_all(folder);
}

}  // namespace
