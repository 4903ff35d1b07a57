// connection_controller_test.cpp: one host's connection count on a fake clock: gain, no gain, refusal, Retry-After, the cap, a fixed count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "download/connection_controller.h"

namespace {

// A host as the controller meets it: each connection brings up to per_connection bytes a second,
// all of them together no more than line; beyond `accepts` transfers a new one is refused.
struct HostModel {
  double per_connection = 0;
  double line = 0;
  int accepts = 1000;
  double retry_after = 0;
};

struct HostRun {
  int last = 0;       // connections open at the end
  int most = 0;       // the most open at once
  int refusals = 0;
  int added_during_quiet = 0;  // adds heard before a refusal's Retry-After ran out
  double end = 0;              // the clock at the last step
};

// Drives the controller for `seconds` in steps of a tenth of a second, the host opening at once
// what it is allowed, as files with bytes to split do. With churn, one of the files ends and the
// next begins every quarter of a second, its own connection going and coming with it.
//
// With a busy machine, the caller's thread is held up, as beside 15 busy loops on two cores: each
// word comes up to 60 ms late, one in ten up to 400 ms, and while the loop does not read, the
// connections bring only what their sockets hold (a quarter of a second's worth).
struct Load {
  bool busy = false;
  unsigned seed = 1;
};

HostRun drive(ConnectionController& controller, const HostModel& host, int files, double seconds, bool churn = false,
              double start = 0, Load load = {}) {
  HostRun run;
  double now = start;
  double bytes = 0;
  int helpers = 0;
  std::minstd_rand jitter(load.seed);
  for (int step = 0; step < static_cast<int>(seconds * 10 + 0.5) && step < 100000; ++step) {
    const int in_flight = churn && step / 2 % 2 == 0 ? files - 1 : files;
    int open = in_flight + helpers;
    double late = 0;
    if (load.busy) late = jitter() % 10 == 0 ? (jitter() % 400) / 1000.0 : (jitter() % 60) / 1000.0;
    now += 0.1 + late;
    bytes += std::min(open * host.per_connection, host.line) * std::min(0.1 + late, 0.25);
    const ConnectionDecision decision = controller.observe(now, static_cast<std::uint64_t>(bytes), open, in_flight);
    if (decision.kind == ConnectionDecision::Kind::add && now < controller.quietUntil()) ++run.added_during_quiet;
    int wanted = now < controller.quietUntil() ? std::min(open, decision.connections) : decision.connections;
    while (open < wanted) {
      if (open >= host.accepts) {
        ++run.refusals;
        const ConnectionDecision back = controller.refused(now, open, host.retry_after);
        EXPECT_EQ(back.kind, ConnectionDecision::Kind::back_off);
        EXPECT_DOUBLE_EQ(back.until, now + host.retry_after);
        break;
      }
      ++open;
    }
    open = std::min(open, controller.allowed(in_flight));
    helpers = std::max(0, open - in_flight);
    run.most = std::max(run.most, open);
    run.last = open;
  }
  run.end = now;
  return run;
}

constexpr double MiB = 1024 * 1024;

}  // namespace

TEST(ConnectionControllerTest, HostsConnectionsFollowWhatEachAddedOneBrings) {
  struct Case {
    std::string what;
    int fixed;
    HostModel host;
    int files;
    double seconds;  // on the fake clock
    bool churn;
    int last;
    int most;
    int refusals;
  };
  const Case cases[] = {
      {"capped per connection: up to the cap of 16", 0, {2 * MiB, 1000 * MiB}, 5, 30, false, 16, 16, 0},
      {"capped: the cap within two seconds", 0, {2 * MiB, 1000 * MiB}, 5, 2, false, 16, 16, 0},
      {"capped, one file alone: the same cap", 0, {2 * MiB, 1000 * MiB}, 1, 30, false, 16, 16, 0},
      {"capped, files ending and beginning: the cap all the same", 0, {2 * MiB, 1000 * MiB}, 5, 4, true, 16, 16, 0},
      {"capped, line of 6 connections: a doubling beyond shows no gain", 0, {2 * MiB, 12 * MiB}, 2, 30, false, 6, 12, 0},
      {"one connection fills the line: one probe, then none", 0, {10 * MiB, 10 * MiB}, 1, 30, false, 1, 2, 0},
      {"one connection fills the line for minutes: a probe now and then, one at a time", 0, {10 * MiB, 10 * MiB}, 1, 300, false, 1, 2, 0},
      {"five files fill the line: one probe beyond them", 0, {4 * MiB, 10 * MiB}, 5, 30, false, 5, 6, 0},
      {"five files fill the line, ending and beginning: one probe", 0, {4 * MiB, 10 * MiB}, 5, 30, true, 5, 6, 0},
      {"refused beyond 8: back to 8 for good", 0, {2 * MiB, 1000 * MiB, 8, 1.0}, 5, 30, false, 8, 8, 1},
      {"refused beyond 8, files ending and beginning: 8", 0, {2 * MiB, 1000 * MiB, 8, 1.0}, 5, 30, true, 8, 8, 1},
      {"refused beyond the files' own: each file keeps its one", 0, {2 * MiB, 1000 * MiB, 3, 1.0}, 5, 30, false, 5, 5, 1},
      {"fixed 4: at once, whatever the gain", 4, {2 * MiB, 1000 * MiB}, 1, 30, false, 4, 4, 0},
      {"fixed 4 on a full line: still 4", 4, {10 * MiB, 10 * MiB}, 1, 30, false, 4, 4, 0},
      {"fixed 1: one per file", 1, {2 * MiB, 1000 * MiB}, 3, 30, false, 3, 3, 0},
      {"fixed 12 refused beyond 8: 8", 12, {2 * MiB, 1000 * MiB, 8, 0.0}, 2, 30, false, 8, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionController controller(c.fixed);
    const HostRun run = drive(controller, c.host, c.files, c.seconds, c.churn);
    EXPECT_EQ(run.last, c.last);
    EXPECT_EQ(run.most, c.most);
    EXPECT_EQ(run.refusals, c.refusals);
    EXPECT_EQ(run.added_during_quiet, 0);
  }
}

TEST(ConnectionControllerTest, RefusalHoldsEveryAddUntilRetryAfterAndTheNumberForTheRun) {
  ConnectionController controller;
  // Gains while the count rises, so the controller wants more.
  double now = 0;
  std::uint64_t bytes = 0;
  int open = 2;
  for (int step = 0; step < 40 && open < 6; ++step) {
    now += 0.1;
    bytes += static_cast<std::uint64_t>(open * 0.1 * MiB);
    open = std::min(6, controller.observe(now, bytes, open, 2).connections);
  }
  ASSERT_EQ(open, 6);
  const ConnectionDecision back = controller.refused(now, 5, 3.0);
  EXPECT_EQ(back, (ConnectionDecision{ConnectionDecision::Kind::back_off, 5, now + 3.0}));
  EXPECT_EQ(controller.allowed(2), 5);
  EXPECT_EQ(controller.allowed(7), 7) << "each file in flight keeps its own connection";
  // A later refusal with more working does not raise it; one with fewer lowers it.
  EXPECT_EQ(controller.refused(now, 7, 0).connections, 5);
  EXPECT_EQ(controller.refused(now, 4, 0).connections, 4);
  EXPECT_DOUBLE_EQ(controller.quietUntil(), now + 3.0) << "a shorter wait does not end a longer one";
  // Gains go on at 4, but the host stays at what worked.
  open = 4;
  for (int step = 0; step < 100; ++step) {
    now += 0.1;
    bytes += static_cast<std::uint64_t>(open * 0.1 * MiB);
    EXPECT_NE(controller.observe(now, bytes, open, 2).kind, ConnectionDecision::Kind::add);
  }
  EXPECT_EQ(controller.allowed(2), 4);
}

TEST(ConnectionControllerTest, SmallerFilesAreSplitWhileMoreMayStillGain) {
  // Any file may carry the first probe, so a course of small files on a capped host speeds up
  // too; once a probe brings nothing, or with a fixed count, small files keep one connection.
  struct Case {
    std::string what;
    int fixed;
    HostModel host;
    double seconds;
    bool worth;
  };
  const Case cases[] = {
      {"nothing tried yet", 0, {2 * MiB, 1000 * MiB}, 0, true},
      {"capped: the adds gained", 0, {2 * MiB, 1000 * MiB}, 30, true},
      {"one connection fills the line: the probe gained nothing", 0, {10 * MiB, 10 * MiB}, 30, false},
      {"fixed 4", 4, {2 * MiB, 1000 * MiB}, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionController controller(c.fixed);
    drive(controller, c.host, 1, c.seconds);
    EXPECT_EQ(controller.worthSplitting(), c.worth);
  }
}

TEST(ConnectionControllerTest, ACappedHostKeepsItsTotalAsFilesEnd) {
  // The course's last files: fewer in flight, the same connections, their helpers taking the rest.
  ConnectionController capped;
  drive(capped, {2 * MiB, 1000 * MiB}, 5, 30);
  EXPECT_EQ(capped.allowed(5), 16);
  EXPECT_EQ(capped.allowed(1), 16);
  // Where the adds gained nothing, the last files still have the connections the host held at
  // once, one per file then: their remaining ranges go to them.
  ConnectionController full;
  const double end = drive(full, {10 * MiB, 10 * MiB}, 5, 30).end;
  EXPECT_EQ(full.allowed(5), 5);
  EXPECT_EQ(full.allowed(1), 5);
  // While files still begin (a course in mid-run, a video's tracks beside it), each keeps its
  // one; two seconds with none beginning, and the last ones have the five again.
  full.observe(end + 0.1, 0, 1, 1);
  full.observe(end + 0.2, 0, 2, 2);
  EXPECT_EQ(full.allowed(2), 2);
  full.observe(end + 2.3, 0, 2, 2);
  EXPECT_EQ(full.allowed(2), 5);
}

TEST(ConnectionControllerTest, NeitherAFullLineNorABusyMachineStopsTheAdding) {
  // Each case runs in stretches on one controller: the host's files (and the line they share)
  // change from one stretch to the next; the count is read at the end.
  struct Stretch {
    HostModel host;
    int files;
    double seconds;
    Load load;
  };
  struct Case {
    std::string what;
    std::vector<Stretch> stretches;
    int last;
    int most;
  };
  const Load busy{true, 7};
  const Case cases[] = {
      // The files' own connections fill the line: the probe is judged a loss. As files end, the
      // last two take the five connections the host held, and a later probe finds the line full.
      {"five files fill the line, then two are left: five connections",
       {{{2 * MiB, 10 * MiB}, 5, 10, {}}, {{2 * MiB, 10 * MiB}, 2, 10, {}}}, 5, 6},
      // A loss judged on a line that was full for a while: once it frees, the adding goes on
      // within seconds, not after half a minute.
      {"a full line frees: the cap of 16 within ten seconds",
       {{{2 * MiB, 10 * MiB}, 5, 5, {}}, {{2 * MiB, 1000 * MiB}, 4, 10, {}}}, 16, 16},
      {"capped per connection beside 15 busy loops: the cap of 16", {{{2 * MiB, 1000 * MiB}, 5, 30, busy}}, 16, 16},
      {"capped, one file, beside 15 busy loops: the cap of 16", {{{2 * MiB, 1000 * MiB}, 1, 30, {true, 3}}}, 16, 16},
      {"one connection fills the line beside 15 busy loops: a probe now and then, one at a time",
       {{{10 * MiB, 10 * MiB}, 1, 90, busy}}, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionController controller;
    HostRun run;
    double start = 0;
    for (const Stretch& s : c.stretches) {
      const HostRun part = drive(controller, s.host, s.files, s.seconds, false, start, s.load);
      run.most = std::max(run.most, part.most);
      run.last = part.last;
      start = part.end;
    }
    EXPECT_EQ(run.last, c.last);
    EXPECT_EQ(run.most, c.most);
  }
}

TEST(ConnectionControllerTest, AProbeThatMetASlowMomentIsTriedAgainLater) {
  // The first probe meets a line that one connection fills, then the host shows its per-connection
  // cap: a window that misled the judgement is not final for the run.
  ConnectionController controller;
  EXPECT_EQ(drive(controller, {2 * MiB, 2 * MiB}, 1, 5).last, 1);
  EXPECT_FALSE(controller.worthSplitting());
  const HostRun later = drive(controller, {2 * MiB, 1000 * MiB}, 1, 40, false, 5);
  EXPECT_EQ(later.last, 16);
  EXPECT_TRUE(controller.worthSplitting());
}
