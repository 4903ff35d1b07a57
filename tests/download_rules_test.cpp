// download_rules_test.cpp: the pure rules of downloads as tables: which answers are taken, ranges, resume state, retries.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "download/answer_check.h"
#include "download/part_state.h"
#include "download/range_plan.h"
#include "download/download_settings.h"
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

TEST(AnswerCheckTest, OnlyTheAskedForBytesAreTaken) {
  const AskedBytes whole{};
  const AskedBytes from100{true, 100, std::nullopt};
  const AskedBytes middle{true, 100, 200};
  struct Case {
    const char* label;
    AskedBytes asked;
    AnswerHead head;
    std::optional<std::uint64_t> known_total;
    Verdict verdict;
    std::uint64_t total;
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
  };
  for (const Case& c : cases) {
    Judgement j = judgeAnswer(c.asked, c.head, c.known_total);
    EXPECT_EQ(j.verdict, c.verdict) << c.label << ": " << j.reason;
    if (c.verdict == Verdict::take || c.verdict == Verdict::take_from_zero || c.verdict == Verdict::already_whole)
      EXPECT_EQ(j.total, c.total) << c.label;
    else
      EXPECT_NE(j.reason, "") << c.label;
  }
  EXPECT_EQ(judgeAnswer(whole, {404, 9, ""}, {}).reason, "HTTP 404");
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

TEST(PartStateTest, TextRoundTripAndDamagedStatesRefused) {
  const PartState state{1000, {{0, 10}, {500, 1000}}};
  const std::string text = "coursedl-part 1\ntotal 1000\nmissing 0 10\nmissing 500 1000\n";
  EXPECT_EQ(formatPartState(state), text);
  EXPECT_EQ(parsePartState(text), state);
  EXPECT_EQ(formatPartState({100, {{50, 60}, {0, 10}, {10, 20}}}),
            "coursedl-part 1\ntotal 100\nmissing 0 20\nmissing 50 60\n");
  for (const std::string damaged : {
           "", "coursedl-part 2\ntotal 10\n", "coursedl-part 1\n", "coursedl-part 1\ntotal x\n",
           "coursedl-part 1\ntotal 100\nmissing 0 200\n",            // past the end
           "coursedl-part 1\ntotal 100\nmissing 50 60\nmissing 0 10\n",  // out of order
           "coursedl-part 1\ntotal 100\nmissing 10 10\n",             // empty
           "coursedl-part 1\ntotal 100\nmissing 0 10 20\n",
       }) {
    EXPECT_EQ(parsePartState(damaged), std::nullopt) << damaged;
  }
}

TEST(RetryPolicyTest, WaitsStatusesAndNetworkFaults) {
  const RetryPolicy policy;
  EXPECT_EQ(policy.max_attempts, 5);
  EXPECT_EQ(DownloadSettings{}.stall, 30s);
  const std::vector<std::pair<int, std::chrono::milliseconds>> waits = {{1, 0s}, {2, 1s}, {3, 2s}, {4, 4s}, {5, 8s}, {9, 8s}};
  for (const auto& [attempt, wait] : waits) EXPECT_EQ(waitBefore(policy, attempt), wait) << attempt;

  for (long status : {408L, 429L, 500L, 502L, 503L, 504L, 599L}) EXPECT_TRUE(isRetryableStatus(status)) << status;
  for (long status : {200L, 204L, 206L, 301L, 400L, 401L, 403L, 404L, 410L, 416L}) EXPECT_FALSE(isRetryableStatus(status)) << status;

  for (CURLcode code : {CURLE_COULDNT_CONNECT, CURLE_RECV_ERROR, CURLE_SEND_ERROR, CURLE_PARTIAL_FILE,
                        CURLE_OPERATION_TIMEDOUT, CURLE_GOT_NOTHING})
    EXPECT_TRUE(isRetryableCurlCode(code)) << code;
  for (CURLcode code : {CURLE_PEER_FAILED_VERIFICATION, CURLE_UNSUPPORTED_PROTOCOL, CURLE_URL_MALFORMAT,
                        CURLE_TOO_MANY_REDIRECTS, CURLE_WRITE_ERROR})
    EXPECT_FALSE(isRetryableCurlCode(code)) << code;
}

}  // namespace
