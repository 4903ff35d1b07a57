// connection_budget_test.cpp: the connection budget's slots and helpers per host.
#include "download/connection_budget.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(ConnectionBudgetTest, HelpersStayInTheHostsAllowanceAndMakeRoomForAFilesOwnConnection) {
  ConnectionBudget budget(3, 2);  // three workers, two connections per host
  ConnectionSlot first = budget.acquire();
  HostVisit a = budget.visit("http://127.0.0.1:8000/a.mp4");
  std::optional<ConnectionSlot> helper = budget.tryHelper(a.host());
  EXPECT_TRUE(helper) << "one file on a host of two";
  EXPECT_FALSE(budget.tryHelper(a.host())) << "the host has its two";
  {
    HostVisit elsewhere = budget.visit("http://127.0.0.1:8001/b.mp4");
    EXPECT_TRUE(budget.tryHelper(elsewhere.host())) << "another host (another port) counts apart";
  }
  EXPECT_FALSE(budget.helperShouldLeave(a.host()));

  // A second file on the host: the helper is asked to leave before the file's own request goes out.
  std::atomic<bool> entered{false};
  std::thread second([&] {
    HostVisit b = budget.visit("http://127.0.0.1:8000/b.mp4");
    entered = true;
    EXPECT_FALSE(budget.tryHelper(b.host())) << "two files hold the host's two";
  });
  bool asked = false;
  for (int i = 0; i < 200 && !asked; ++i) {
    asked = budget.helperShouldLeave(a.host());
    if (!asked) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(asked);
  EXPECT_FALSE(entered) << "the file waits for the helper to go";
  helper.reset();
  second.join();
  EXPECT_TRUE(entered);
  EXPECT_TRUE(budget.tryHelper(a.host())) << "alone again: one helper";
}

}  // namespace
