// host_registry_test.cpp: the hosts' files and helpers, and the room a new file's own connection gets.
#include "download/host_registry.h"

#include <gtest/gtest.h>

namespace {

TEST(HostRegistryTest, HelpersStayInTheHostsAllowanceAndMakeRoomForAFilesOwnConnection) {
  HostRegistry hosts(2, 32);  // two connections per host
  MediaHost& a = hosts.visit("http://127.0.0.1:8000/a.mp4");
  EXPECT_TRUE(hosts.roomFor(a));
  EXPECT_TRUE(hosts.tryHelper(a, 0)) << "one file on a host of two";
  EXPECT_FALSE(hosts.tryHelper(a, 0)) << "the host has its two";
  MediaHost& elsewhere = hosts.visit("http://127.0.0.1:8001/b.mp4");
  EXPECT_NE(&elsewhere, &a);
  EXPECT_TRUE(hosts.tryHelper(elsewhere, 0)) << "another host (another port) counts apart";
  EXPECT_FALSE(hosts.helperShouldLeave(a));

  // A second file on the host: the helper is asked to leave before the file's own request goes out.
  MediaHost& again = hosts.visit("http://127.0.0.1:8000/b.mp4");
  EXPECT_EQ(&again, &a);
  EXPECT_FALSE(hosts.roomFor(a)) << "the file waits for the helper to go";
  EXPECT_TRUE(hosts.helperShouldLeave(a));
  EXPECT_FALSE(hosts.tryHelper(a, 0)) << "two files hold the host's two";
  hosts.helperGone(a, false);
  EXPECT_TRUE(hosts.roomFor(a));
  hosts.leave(a);
  EXPECT_TRUE(hosts.tryHelper(a, 0)) << "alone again: one helper";
}

TEST(HostRegistryTest, HelpersOverEveryHostAreCapped) {
  HostRegistry hosts(16, 3);
  MediaHost& a = hosts.visit("http://127.0.0.1:8000/a.mp4");
  MediaHost& b = hosts.visit("http://127.0.0.1:8001/b.mp4");
  EXPECT_TRUE(hosts.tryHelper(a, 0));
  EXPECT_TRUE(hosts.tryHelper(a, 0));
  EXPECT_TRUE(hosts.tryHelper(b, 0));
  EXPECT_FALSE(hosts.tryHelper(b, 0)) << "three helpers in all";
  hosts.helperGone(a, false);
  EXPECT_TRUE(hosts.tryHelper(b, 0));
}

}  // namespace
