// download_rules_test.cpp: the rules of downloads in-process: which answers are taken, the phases, the regions of a file, ranges, resume state, retries, and the console's lines through the reporter on a fake clock.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <stdexcept>

#include "common/messages.h"
#include "download/download_settings.h"
#include "download/file_phase.h"
#include "download/file_regions.h"
#include "download/part_state.h"
#include "download/range_plan.h"
#include "download/request_outcome.h"
#include "download/report/line_reporter.h"
#include "download/response_check.h"
#include "download/retry_policy.h"

namespace {

using namespace std::chrono_literals;

TEST(ContentRangeTest, ParsesTheFormsServersSend) {
  const std::vector<std::pair<std::string, std::optional<ContentRange>>> cases = {
      {"bytes 0-99/100", ContentRange{0, 99, 100}},
      {"bytes 100-199/*", ContentRange{100, 199, std::nullopt}},
      {"bytes */100", ContentRange{std::nullopt, 0, 100}},
      {"bytes */*", std::nullopt},
      {"bytes 10-5/100", std::nullopt},   // backwards
      {"bytes 0-100/100", std::nullopt},  // past the end
      {"bytes 0-99", std::nullopt},
      {"items 0-99/100", std::nullopt},
      {"bytes -5-99/100", std::nullopt},
      {"bytes 0-99/100x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseContentRange(text), expected) << text;
}

TEST(ResponseCheckTest, OnlyTheAskedForBytesAreTaken) {
  const AskedBytes whole{};
  const AskedBytes from100{true, 100, std::nullopt};
  const AskedBytes middle{true, 100, 200};
  struct Case {
    const char* label;
    AskedBytes asked;
    ResponseHead head;
    std::optional<std::uint64_t> known_total;
    Verdict verdict;
    std::uint64_t total;
    FileIdentity kept = {};
  };
  const FileIdentity v1{"\"v1\"", "", "http://a/f"};
  auto answered = [](ResponseHead head, FileIdentity identity) {
    head.identity = std::move(identity);
    return head;
  };
  const std::vector<Case> cases = {
      {"200 to a plain request", whole, {200, 1000, ""}, {}, Verdict::take, 1000},
      {"200 without a length", whole, {200, {}, ""}, {}, Verdict::fail, 0},
      {"200 to a range: the range was ignored", from100, {200, 1000, ""}, {}, Verdict::take_from_zero, 1000},
      {"206 as asked, open end", from100, {206, 900, "bytes 100-999/1000"}, {}, Verdict::take, 1000},
      {"206 as asked, closed end", middle, {206, 100, "bytes 100-199/1000"}, 1000, Verdict::take, 1000},
      {"206 to a plain request", whole, {206, 100, "bytes 0-99/100"}, {}, Verdict::fail, 0},
      {"206 starting elsewhere", from100, {206, 1000, "bytes 0-999/1000"}, {}, Verdict::start_over, 0},
      {"206 ending elsewhere", middle, {206, 900, "bytes 100-999/1000"}, {}, Verdict::start_over, 0},
      {"206 with another total", from100, {206, 100, "bytes 100-199/200"}, 1000, Verdict::start_over, 0},
      {"206 with an unknown total", from100, {206, 900, "bytes 100-999/*"}, {}, Verdict::start_over, 0},
      {"206 whose length differs", from100, {206, 5, "bytes 100-999/1000"}, {}, Verdict::start_over, 0},
      {"206 without Content-Range", from100, {206, 900, ""}, {}, Verdict::start_over, 0},
      {"416 at the end: whole", from100, {416, 0, "bytes */100"}, {}, Verdict::already_whole, 100},
      {"416 elsewhere", from100, {416, 0, "bytes */50"}, {}, Verdict::start_over, 0},
      {"416 to a closed range", middle, {416, 0, "bytes */100"}, {}, Verdict::start_over, 0},
      {"204", whole, {204, 0, ""}, {}, Verdict::fail, 0},
      {"203", whole, {203, 10, ""}, {}, Verdict::fail, 0},
      {"404", whole, {404, 9, ""}, {}, Verdict::fail, 0},
      {"403", whole, {403, 9, ""}, {}, Verdict::fail, 0},
      {"408", whole, {408, 0, ""}, {}, Verdict::retry, 0},
      {"429", whole, {429, 0, ""}, {}, Verdict::retry, 0},
      {"500", whole, {500, 0, ""}, {}, Verdict::retry, 0},
      {"503", from100, {503, 0, ""}, {}, Verdict::retry, 0},
      {"206 of the same file", from100, answered({206, 900, "bytes 100-999/1000"}, v1), 1000, Verdict::take, 1000, v1},
      {"206 of another ETag", from100, answered({206, 900, "bytes 100-999/1000"}, {"\"v2\"", "", v1.url}), 1000,
       Verdict::start_over, 0, v1},
      {"206 from another address", from100, answered({206, 900, "bytes 100-999/1000"}, {"", "", "http://b/f"}), 1000,
       Verdict::start_over, 0, v1},
      {"200 to a range with a validator: the file changed", from100, answered({200, 1000, ""}, {"\"v2\"", "", ""}),
       1000, Verdict::take_from_zero, 1000, v1},
      {"416 at the end, from another address", from100, answered({416, 0, "bytes */100"}, {"", "", "http://b/f"}), {},
       Verdict::start_over, 0, v1},
  };
  for (const Case& c : cases) {
    Judgement j = judgeResponse(c.asked, c.head, c.known_total, c.kept);
    EXPECT_EQ(j.verdict, c.verdict) << c.label << ": " << j.reason;
    if (c.verdict == Verdict::take || c.verdict == Verdict::take_from_zero || c.verdict == Verdict::already_whole)
      EXPECT_EQ(j.total, c.total) << c.label;
    else
      EXPECT_NE(j.reason, "") << c.label;
  }
  EXPECT_EQ(judgeResponse(whole, {404, 9, ""}, {}).reason, "HTTP 404");
}

TEST(RangePlanTest, SplitsTheLargestRangeWhileHalvesStayUseful) {
  const std::uint64_t mib = 1 << 20;
  const std::vector<std::pair<std::vector<ByteRange>, std::optional<Split>>> cases = {
      {std::vector<ByteRange>{}, std::nullopt},
      {{{0, 2 * mib}}, Split{0, mib}},
      {{{0, 2 * mib - 1}}, std::nullopt},  // a half would fall under the least piece
      {{{0, 3 * mib}, {10 * mib, 20 * mib}}, Split{1, 15 * mib}},
      {{{0, 4 * mib}, {4 * mib, 8 * mib}}, Split{0, 2 * mib}},  // the first of equals
      {{{5 * mib, 5 * mib}, {6 * mib, 9 * mib}}, Split{1, 7 * mib + mib / 2}},
  };
  for (const auto& [remaining, expected] : cases) EXPECT_EQ(chooseSplit(remaining), expected);
}

TEST(RangePlanTest, EvenCutsAndMerges) {
  const std::uint64_t mib = 1 << 20;
  EXPECT_EQ(evenCuts({0, 64 * mib}, 5), (std::vector<std::uint64_t>{64 * mib / 5, 64 * mib * 2 / 5, 64 * mib * 3 / 5,
                                                                   64 * mib * 4 / 5}));
  EXPECT_EQ(evenCuts({10, 10 + 3 * mib}, 5), (std::vector<std::uint64_t>{10 + mib, 10 + 2 * mib}));
  EXPECT_EQ(evenCuts({0, mib}, 5), std::vector<std::uint64_t>{});
  EXPECT_EQ(evenCuts({0, 64 * mib}, 1), std::vector<std::uint64_t>{});
  EXPECT_EQ(mergeRanges({{5, 9}, {0, 2}, {2, 4}, {8, 12}, {20, 20}}), (std::vector<ByteRange>{{0, 4}, {5, 12}}));
}

TEST(PartStateTest, TextRoundTripOldFormatAndDamagedStatesRefused) {
  const PartState state{1000, {{0, 10}, {500, 1000}}, {"\"v1\"", "Mon, 01 Dec 2025 10:00:00 GMT", "http://h/f"}};
  const std::string text =
      "coursedl-part 2\ntotal 1000\netag \"v1\"\nmodified Mon, 01 Dec 2025 10:00:00 GMT\nurl http://h/f\n"
      "missing 0 10\nmissing 500 1000\n";
  EXPECT_EQ(formatPartState(state), text);
  EXPECT_EQ(parsePartState(text), state);
  EXPECT_EQ(formatPartState({100, {{50, 60}, {0, 10}, {10, 20}}}),
            "coursedl-part 2\ntotal 100\nmissing 0 20\nmissing 50 60\n");
  // A state of the earlier version: the same ranges, no validator.
  EXPECT_EQ(parsePartState("coursedl-part 1\ntotal 100\nmissing 50 100\n"), (PartState{100, {{50, 100}}}));
  for (const std::string damaged : {
           "", "coursedl-part 3\ntotal 10\n", "coursedl-part 2\n", "coursedl-part 2\ntotal x\n",
           "coursedl-part 2\ntotal 100\nmissing 0 200\n",            // past the end
           "coursedl-part 2\ntotal 100\nmissing 50 60\nmissing 0 10\n",  // out of order
           "coursedl-part 2\ntotal 100\nmissing 10 10\n",             // empty
           "coursedl-part 2\ntotal 100\nmissing 0 10 20\n",
           "coursedl-part 1\ntotal 100\netag \"v\"\nmissing 0 10\n",  // validators are new
           "coursedl-part 2\ntotal 100\netag \"a\"\netag \"b\"\n",    // twice
           "coursedl-part 2\ntotal 100\nmissing 0 10\netag \"a\"\n",  // after the ranges
           "coursedl-part 2\ntotal 100\netag \n",
       }) {
    EXPECT_EQ(parsePartState(damaged), std::nullopt) << damaged;
  }
}

// A state vouches for a .part only when every byte it calls received lies within it.
TEST(PartStateTest, StateFitsThePartOnlyWhenItsReceivedBytesLieWithin) {
  struct Case {
    PartState state;
    std::uint64_t part_size;
    bool fits;
  };
  const std::vector<Case> cases = {
      {{100, {{0, 100}}}, 0, true},             // nothing received yet
      {{100, {{40, 100}}}, 40, true},           // one stream's first bytes
      {{100, {{40, 100}}}, 60, true},           // written past the last state
      {{100, {{40, 100}}}, 39, false},          // claims more than it holds
      {{100, {{10, 20}, {60, 100}}}, 60, true},  // split: received up to 60
      {{100, {{10, 20}, {60, 100}}}, 59, false},
      {{100, {{10, 20}}}, 99, false},            // the last range is received: the .part must be whole
      {{100, {}}, 100, true},
      {{100, {}}, 101, false},                   // longer than the file
      {{100, {{0, 100}}}, 101, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stateFitsPart(c.state, c.part_size), c.fits) << formatPartState(c.state) << "part " << c.part_size;
}

// What identifies a file: strong ETags only; a validator kept must come back unchanged, one an
// older state never knew is no mismatch.
TEST(PartStateTest, IdentityAndMismatch) {
  EXPECT_EQ(identityOf("\"abc\"", "d", "u"), (FileIdentity{"\"abc\"", "d", "u"}));
  EXPECT_EQ(identityOf("W/\"abc\"", "", "u"), (FileIdentity{"", "", "u"}));
  EXPECT_EQ((FileIdentity{"\"e\"", "d", ""}.validator()), "\"e\"");
  EXPECT_EQ((FileIdentity{"", "d", ""}.validator()), "d");
  struct Case {
    FileIdentity kept, answered;
    bool same;
  };
  const std::vector<Case> cases = {
      {{"\"a\"", "d", "u"}, {"\"a\"", "d", "u"}, true},
      {{"", "", ""}, {"\"a\"", "d", "u"}, true},  // an old state knows nothing
      {{"\"a\"", "", "u"}, {"", "", "u"}, false},  // the server stopped sending the ETag
      {{"", "d", "u"}, {"\"a\"", "", "u"}, false},  // nor the date, likewise
      {{"", "d", "u"}, {"\"a\"", "d", "u"}, true},  // a validator added is no change
      {{"\"a\"", "", "u"}, {"\"b\"", "", "u"}, false},
      {{"", "d1", "u"}, {"", "d2", "u"}, false},
      {{"", "", "http://a/f"}, {"", "", "http://b/f"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(identityMismatch(c.kept, c.answered).empty(), c.same) << c.answered.url;
}

TEST(RetryPolicyTest, WaitsStatusesAndNetworkFaults) {
  const RetryPolicy policy;
  EXPECT_EQ(policy.max_attempts, std::nullopt);
  EXPECT_EQ(policy.budget, 300s);
  EXPECT_EQ(DownloadSettings{}.stall, 30s);
  // Doubling from a second to a ceiling of half a minute.
  const std::vector<std::pair<int, std::chrono::milliseconds>> waits = {
      {1, 0s}, {2, 1s}, {3, 2s}, {4, 4s}, {5, 8s}, {6, 16s}, {7, 30s}, {8, 30s}, {40, 30s}};
  for (const auto& [attempt, wait] : waits) EXPECT_EQ(waitBefore(policy, attempt), wait) << attempt;

  // Another attempt while the budget lasts, and under the cap when one is given.
  RetryPolicy capped;
  capped.max_attempts = 3;
  const struct {
    const RetryPolicy& policy;
    int attempts;
    double first_fault, next_at;
    bool again;
  } tries[] = {
      {policy, 1, 100, 101, true},   {policy, 40, 100, 400, true},  {policy, 41, 100, 400.5, false},
      {policy, 2, 100, 1000, false}, {capped, 2, 100, 101, true},   {capped, 3, 100, 101, false},
      {capped, 2, 100, 401, false},
  };
  for (const auto& t : tries)
    EXPECT_EQ(triesAgain(t.policy, t.attempts, t.first_fault, t.next_at), t.again) << t.attempts << " " << t.next_at;

  for (long status : {408L, 429L, 500L, 502L, 503L, 504L, 599L}) EXPECT_TRUE(isRetryableStatus(status)) << status;
  for (long status : {200L, 204L, 206L, 301L, 400L, 401L, 403L, 404L, 410L, 416L}) EXPECT_FALSE(isRetryableStatus(status)) << status;

  for (CURLcode code : {CURLE_COULDNT_CONNECT, CURLE_RECV_ERROR, CURLE_SEND_ERROR, CURLE_PARTIAL_FILE,
                        CURLE_OPERATION_TIMEDOUT, CURLE_GOT_NOTHING})
    EXPECT_TRUE(isRetryableCurlCode(code)) << code;
  for (CURLcode code : {CURLE_PEER_FAILED_VERIFICATION, CURLE_UNSUPPORTED_PROTOCOL, CURLE_URL_MALFORMAT,
                        CURLE_TOO_MANY_REDIRECTS, CURLE_WRITE_ERROR})
    EXPECT_FALSE(isRetryableCurlCode(code)) << code;
  // A head over libcurl's limits is named by its code, whatever libcurl's words.
  EXPECT_TRUE(isHeadTooLargeCode(CURLE_OUT_OF_MEMORY));
  for (CURLcode code : {CURLE_OK, CURLE_RECV_ERROR, CURLE_WRITE_ERROR, CURLE_WEIRD_SERVER_REPLY})
    EXPECT_FALSE(isHeadTooLargeCode(code)) << code;
}

TEST(FilePhaseTest, EachVerdictLeadsToOneStep) {
  using P = FilePhase;
  using V = Verdict;
  using S = FileStep;
  struct Case {
    P phase;
    V verdict;
    bool same_size;
    bool others;
    FileTransition expected;
    bool replace = false;  // --force
  };
  const Case cases[] = {
      // Faults decide alike in every phase.
      {P::probe, V::retry, false, false, {P::probe, S::retry}},
      {P::ranges, V::fail, false, true, {P::ranges, S::fail}},
      // A final file: whole when the size matches; of another size (the user's edit) kept, or with
      // --force fetched again in full; a size unknown asked again.
      {P::check_final, V::already_whole, false, false, {P::finished, S::skip}},
      {P::check_final, V::take_from_zero, true, false, {P::finished, S::skip}},
      {P::check_final, V::take_from_zero, true, false, {P::finished, S::skip}, true},
      {P::check_final, V::take_from_zero, false, false, {P::finished, S::keep}},
      {P::check_final, V::take_from_zero, false, false, {P::ranges, S::take_into_new_part}, true},
      {P::check_final, V::start_over, false, false, {P::check_final_head, S::ask_head}},
      {P::check_final, V::take, false, false, {P::finished, S::keep}},
      {P::check_final, V::take, false, false, {P::probe, S::ask_whole}, true},
      {P::check_final_head, V::take, true, false, {P::finished, S::skip}},
      {P::check_final_head, V::take, true, false, {P::finished, S::skip}, true},
      {P::check_final_head, V::take, false, false, {P::finished, S::keep}},
      {P::check_final_head, V::take, false, false, {P::probe, S::ask_whole}, true},
      {P::check_final_head, V::start_over, false, false, {P::probe, S::ask_whole}},
      // The first answer of a file.
      {P::probe, V::take, false, false, {P::ranges, S::take}},
      {P::probe, V::take_from_zero, false, false, {P::ranges, S::take_from_zero}},
      {P::probe, V::already_whole, false, false, {P::finished, S::already_whole}},
      {P::probe, V::start_over, false, false, {P::probe, S::start_over}},
      // A range refused: the others finish first, then the last one decides, with no more ranges.
      {P::ranges, V::take, false, true, {P::ranges, S::take_range}},
      {P::ranges, V::take_from_zero, false, true, {P::ranges, S::give_back, true}},
      {P::ranges, V::take_from_zero, false, false, {P::ranges, S::take_from_zero, true}},
      {P::ranges, V::start_over, false, false, {P::probe, S::start_over, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "phase " << static_cast<int>(c.phase) << ", verdict "
                                    << static_cast<int>(c.verdict) << ", replace " << c.replace);
    EXPECT_EQ(nextFileStep(c.phase, c.verdict, c.same_size, c.others, c.replace), c.expected);
  }
}

TEST(RequestOutcomeTest, EachEndLeadsTheConnectionToOneStep) {
  using file_download::decideEnd;
  using file_download::EndDecision;
  using file_download::NextStep;
  using file_download::Outcome;
  struct Case {
    Outcome outcome;
    bool own;
    bool cut;
    EndDecision decision;
  };
  const double now = 100;
  const double rested = now + file_download::kRestAfterCutSeconds;
  const Case cases[] = {
      {Outcome::done, true, false, {NextStep::ask, {}}},
      {Outcome::done, false, false, {NextStep::ask, {}}},
      {Outcome::again, true, false, {NextStep::ask, {}}},
      // Stopped at a split: the own connection rests until the server has seen it close; a
      // helper's closed connection leaves.
      {Outcome::done, true, true, {NextStep::ask, rested}},
      {Outcome::done, false, true, {NextStep::leave, {}}},
      {Outcome::given_back, true, false, {NextStep::rest, {}}},
      {Outcome::given_back, true, true, {NextStep::rest, rested}},
      {Outcome::given_back, false, false, {NextStep::leave, {}}},
      {Outcome::refused, false, false, {NextStep::leave, {}}},
      {Outcome::retry, true, false, {NextStep::wait_retry, {}}},
      {Outcome::retry, true, true, {NextStep::wait_retry, rested}},
      {Outcome::start_over, true, false, {NextStep::wait_retry, {}}},
      {Outcome::retry, false, false, {NextStep::wait_retry, {}}},
      // A helper cut mid-body leaves: its fault is not counted against the file.
      {Outcome::retry, false, true, {NextStep::leave, {}}},
      {Outcome::fail, true, false, {NextStep::fail, {}}},
      {Outcome::fail, false, false, {NextStep::fail, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.outcome) << " own " << c.own << " cut " << c.cut);
    EXPECT_EQ(decideEnd(c.outcome, c.own, c.cut, now), c.decision);
  }
}

TEST(FileRegionsTest, OneStreamThenHelpersSharingTheLargestRange) {
  constexpr std::uint64_t kTotal = 40u << 20;
  FileRegions regions;
  std::vector<PartState> saved;
  auto save = [&](const PartState& state) { saved.push_back(state); };

  // The first request streams from where the .part ended.
  EXPECT_EQ(regions.start(kTotal, 1000, true), 0u);
  EXPECT_FALSE(regions.takeOpen(2)) << "the only range is in flight";
  EXPECT_FALSE(regions.cutForHelper(2, save)) << "nothing is split yet";
  EXPECT_EQ(regions.accept(0, 1, 5000), 5000u);
  regions.flushedTo(0, 6000);

  // Two helpers: the stream's remaining bytes are shared three ways and saved first.
  EXPECT_EQ(regions.shareForHelpers(2, save), 2);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(regions.state(), saved[0]) << "the state now says where the holes are";
  const std::uint64_t third = (kTotal - 6000) / 3;
  EXPECT_EQ(saved[0], (PartState{kTotal, {{6000, 6000 + third}, {6000 + third, 6000 + 2 * third}, {6000 + 2 * third, kTotal}}}));
  const auto first = regions.takeOpen(2);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->index, 1u);
  EXPECT_TRUE(regions.owns(1, 2));
  EXPECT_EQ(regions.accept(1, 3, 100), 0u) << "a range is written by its owner alone";
  // Once split, a range goes in chunks: the rest stays free for another connection.
  EXPECT_EQ(first->asked.from, 6000 + third);
  EXPECT_EQ(first->asked.to, 6000 + third + kChunkBytes);

  // The owner's stream stops at its new end: bytes past it belong to another range.
  EXPECT_EQ(regions.accept(0, 1, static_cast<std::size_t>(third + 5000)), third);
  EXPECT_TRUE(regions.cutShort(1, first->request_end));
  EXPECT_FALSE(regions.whole());

  // A cut that cannot be saved is undone.
  const PartState before = regions.state();
  EXPECT_FALSE(regions.cutForHelper(3, [](const PartState&) { throw std::runtime_error("disk full"); }));
  EXPECT_EQ(regions.state(), before);
}

TEST(FileRegionsTest, ResumeAsksForTheMissingRangesOnlyAndReleaseAsksAgainForWhatWasNotWritten) {
  FileRegions regions;
  EXPECT_EQ(regions.resume(PartState{100, {{10, 20}, {50, 100}}}), 40u);
  auto a = regions.takeOpen(1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->asked.ranged, true);
  EXPECT_EQ(a->asked.from, 10u);
  EXPECT_EQ(a->asked.to, std::optional<std::uint64_t>(20));
  auto b = regions.takeOpen(2);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->asked.from, 50u);
  EXPECT_EQ(b->asked.to, std::nullopt) << "the last range asks from its start on";
  regions.accept(b->index, 2, 30);
  regions.flushedTo(b->index, 60);
  EXPECT_FALSE(regions.release(b->index, 1)) << "only its owner lets a range go";
  EXPECT_TRUE(regions.release(b->index, 2));
  EXPECT_FALSE(regions.owns(b->index, 2));
  EXPECT_EQ(regions.at(b->index).received, 60u) << "received but not written is asked for again";
  regions.refuseRanges(a->index);
  EXPECT_FALSE(regions.rangesOk());
  EXPECT_EQ(regions.state(), (PartState{100, {{10, 20}, {60, 100}}}));
  regions.clear();
  EXPECT_FALSE(regions.release(0, 1)) << "a start over leaves no region to release";
}

// The console's reporter on a clock the test moves, its failure lines apart.
struct ReporterRun {
  double now = 100.0;
  std::vector<std::string> lines, errors;
  LineDownloadReporter reporter{[this](const std::string& line) { lines.push_back(line); }, [this] { return now; },
                                [this](const std::string& line) { errors.push_back(line); }};
};

TEST(LineReporterTest, ALineOnlyAfterMoreThanTwoSecondsCountedInPiecesOf512) {
  ReporterRun run;
  run.reporter.fileStarted(1, "a.mp4", 4096, 1024);
  run.now = 102.0;
  run.reporter.fileProgress(1, 1024);
  EXPECT_TRUE(run.lines.empty()) << "exactly two seconds is not enough";
  run.now = 102.5;
  // One call of several pieces gives one line, counted at the first piece past the two seconds.
  run.reporter.fileProgress(1, 1536);
  run.reporter.fileProgress(2, 512);  // a file never started is not shown
  run.now = 105.0;
  run.reporter.fileProgress(1, 512);
  run.reporter.fileFinished(1);
  run.reporter.fileProgress(1, 512);
  // The file named once more as saved, where its lines end.
  EXPECT_EQ(run.lines, (std::vector<std::string>{"a.mp4: 62.50% Speed: 0.00M/S", "a.mp4: 100.00% Speed: 0.00M/S",
                                                 "a.mp4: 100.0% 已完成 (done) 4.00 KiB"}));
}

TEST(LineReporterTest, RetrySkipFailureAndClosingLines) {
  ReporterRun run;
  run.reporter.phaseStarted(4);
  run.reporter.fileRetrying(1, "b.srt", 2, 5, "HTTP 503");
  run.reporter.fileSkipped(2, "c.mp4");
  run.reporter.fileStarted(4, "e.mp4", 3 << 20, 0);
  run.reporter.fileProgress(4, 3 << 20);
  run.reporter.fileFinished(4);
  run.reporter.fileFailed(3, "课/d.mp4: HTTP 404");
  run.reporter.videoFailed("课/d.mp4: HTTP 404");
  run.now = 106.0;
  run.reporter.phaseFinished(1, 4, "/dl/课");
  run.reporter.phaseStarted(1);
  run.now = 107.0;
  run.reporter.phaseFinished(0, 4, "");
  run.reporter.runFinished();
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "b.srt: 下载中断，第 2 次尝试，共 5 次 (retrying, attempt 2 of 5): HTTP 503",
                           "c.mp4: 已存在，跳过",
                           "e.mp4: 100.0% 已完成 (done) 3.00 MiB",
                           "汇总 (summary): 2 个文件完成 (files done), 1 个已存在 (there already), 1 个失败 (failed), "
                           "3.00 MiB, 用时 (time) 0:06, 平均 (average) 512 KiB/s",
                           "汇总 (summary): 0 个文件完成 (files done), 0 个失败 (failed), 0 B, 用时 (time) 0:01, 平均 (average) 0 B/s",
                           kAllDownloaded,
                           "全部链接汇总 (all links): 2 个文件完成 (files done), 1 个已存在 (there already), 1 个失败 "
                           "(failed), 3.00 MiB, 用时 (time) 0:07, 平均 (average) 439 KiB/s",
                       }));
  // The failures on the error stream, the closing line with where the files are.
  EXPECT_EQ(run.errors, (std::vector<std::string>{"下载失败: 课/d.mp4: HTTP 404",
                                                  "1 个视频下载失败，共 4 个 (1 of 4 videos failed); 文件在 (files in): /dl/课"}));
  // One link: no line for the whole run.
  ReporterRun one;
  one.reporter.phaseStarted(1);
  one.reporter.phaseFinished(0, 1, "");
  one.reporter.runFinished();
  EXPECT_EQ(one.lines, (std::vector<std::string>{
                           "汇总 (summary): 0 个文件完成 (files done), 0 个失败 (failed), 0 B, 用时 (time) 0:00, 平均 (average) --",
                           kAllDownloaded}));
}

}  // namespace

TEST(FileRegionsTest, AtTheFilesEndAChunkInFlightIsSharedToo) {
  // Two connections, each with the last chunk of its range in flight and nothing else left: a
  // newcomer takes half of the larger one, whose request then stops at the cut, so the file's last
  // MiB do not come on one connection alone.
  constexpr std::uint64_t kTotal = 6u << 20;
  FileRegions regions;
  auto save = [](const PartState&) {};
  regions.start(kTotal, 0, true);
  ASSERT_EQ(regions.shareForHelpers(1, save), 1);  // [0, 3 MiB) streaming, [3 MiB, 6 MiB) open
  const auto second = regions.takeOpen(2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->request_end, kTotal) << "the whole rest is one chunk";
  EXPECT_EQ(regions.accept(0, 1, 2u << 20), 2u << 20);  // the stream: 1 MiB left of its range
  EXPECT_EQ(regions.accept(second->index, 2, 512u << 10), 512u << 10);  // the chunk: 2.5 MiB left

  ASSERT_EQ(regions.shareForHelpers(1, save), 1);
  const auto third = regions.takeOpen(3);
  ASSERT_TRUE(third);
  const std::uint64_t from = (3u << 20) + (512u << 10);
  EXPECT_EQ(third->asked.from, from + (kTotal - from) / 2);
  EXPECT_EQ(third->request_end, kTotal);
  // The chunk's owner stops at the cut, its part whole: no fault of the file.
  EXPECT_EQ(regions.accept(second->index, 2, 4u << 20), (kTotal - from) / 2);
  EXPECT_FALSE(regions.cutShort(second->index, second->request_end));
}

// Who may do what to a range is one lookup, its owner: each event by the owner, by another
// connection, and after the range changed hands.
TEST(FileRegionsTest, EachRangeEventByItsOwnerOrAnother) {
  struct Case {
    const char* event;
    RegionOwner by;
    bool taken_by_3_first;  // the range went free and connection 3 took it before the event
    std::size_t accepted;   // of 100 bytes offered
    bool released;
  };
  const Case cases[] = {
      {"the owner writes and lets go", 2, false, 100, true},
      {"another connection", 3, false, 0, false},
      {"nobody", kNoOwner, false, 0, false},
      {"the old owner after it changed hands", 2, true, 0, false},
      {"the new owner", 3, true, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    FileRegions regions;
    regions.resume(PartState{1000, {{0, 1000}}, {"\"v\"", "", ""}});
    const auto taken = regions.takeOpen(2);
    ASSERT_TRUE(taken);
    if (c.taken_by_3_first) {
      ASSERT_TRUE(regions.release(taken->index, 2));
      ASSERT_TRUE(regions.takeOpen(3));
    }
    EXPECT_EQ(regions.accept(taken->index, c.by, 100), c.accepted);
    EXPECT_EQ(regions.owns(taken->index, c.by), c.released);
    EXPECT_EQ(regions.release(taken->index, c.by), c.released);
    if (c.released) EXPECT_EQ(regions.at(taken->index).owner, kNoOwner) << "let go: free for the next connection";
  }
}
