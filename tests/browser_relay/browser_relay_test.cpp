// browser_relay_test.cpp: the test tools under wine: pipe-echo-child.exe answers on its descriptors
// 3 and 4, and browser-relay.exe carries the DevTools pipe to this machine's Linux Chromium and
// leaves no Linux process behind however it ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "pipe_child-win32.h"
#include "platform/text-win32.h"
#include "wine_paths-win32.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// A Linux process's group, read from /proc through wine's drive for "/"; nothing once it is gone.
std::optional<int> linuxProcessGroup(const fs::path& proc, int pid) {
  std::ifstream stat(proc / std::to_string(pid) / "stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  char state = 0;
  int parent = 0, group = 0;
  const size_t name_end = text.rfind(')');
  if (name_end == std::string::npos || std::sscanf(text.c_str() + name_end + 1, " %c %d %d", &state, &parent, &group) != 3 ||
      state == 'Z') {
    return std::nullopt;
  }
  return group;
}

// The Linux processes still in `group`, or the helper `pid` still running.
int linuxProcessesLeft(int helper_pid, int group) {
  const fs::path proc = fs::u8path(windowsPathOf("/proc"));
  int left = linuxProcessGroup(proc, helper_pid) ? 1 : 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(proc, error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (linuxProcessGroup(proc, std::stoi(name)) == group) ++left;
  }
  return left;
}

bool noneLeftWithin(int helper_pid, int group, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (linuxProcessesLeft(helper_pid, group) > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

fs::path freshTempFolder(const std::string& stem) {
  wchar_t buffer[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, buffer);
  const fs::path folder = fs::path(buffer) / (stem + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                                              std::to_string(GetTickCount64()));
  fs::create_directories(folder);
  return folder;
}

}  // namespace

TEST(PipeEchoChild, AnswersEachMessageOnItsDescriptorFourAndEndsWithItsInput) {
  PipeChild child(PIPE_ECHO_CHILD_EXE, {});
  // Two messages in one write, the third split over two writes.
  ASSERT_TRUE(child.send("first\0second\0thi"s));
  ASSERT_TRUE(child.send("rd\0"s));
  for (const char* expected : {"echo:first", "echo:second", "echo:third"}) {
    EXPECT_EQ(child.receive(10s), std::optional<std::string>(expected));
  }
  child.closeInput();
  EXPECT_EQ(child.waitForExit(10s), std::optional<DWORD>(0));
  EXPECT_EQ(child.receive(1s), std::nullopt);  // its end of the pipe is closed
}

// A relay started as coursedl.exe starts its browser, with a fresh profile folder, that has answered
// Browser.getVersion; the Linux helper's process and Chromium's group as its error stream names them.
struct StartedRelay {
  fs::path profile;
  std::optional<PipeChild> relay;
  int helper_pid = 0;
  int group = 0;

  void start() {
    profile = freshTempFolder("relay-profile");
    relay.emplace(BROWSER_RELAY_EXE,
                  std::vector<std::string>{"--disable-gpu", "--headless", "--no-sandbox", "--no-first-run",
                                           "--disable-background-networking", "--disable-component-update",
                                           "--disable-sync", "--remote-debugging-pipe",
                                           "--user-data-dir=" + utf8FromWide(profile.wstring()), "about:blank"});
    ASSERT_TRUE(relay->send(std::string(R"({"id":1,"method":"Browser.getVersion"})") + '\0'));
    const std::optional<std::string> answer = relay->receive(60s);
    ASSERT_TRUE(answer) << relay->errorText();
    const auto message = nlohmann::json::parse(*answer);
    EXPECT_EQ(message.value("id", 0), 1);
    EXPECT_NE(message["result"].value("product", std::string()), "") << *answer;

    std::smatch started;
    const std::regex started_line(R"(browser-relay-host (\d+): Chromium started, process group (\d+))");
    std::string errors = relay->errorText();
    for (int i = 0; i < 50 && !std::regex_search(errors, started, started_line); ++i) {
      std::this_thread::sleep_for(100ms);
      errors = relay->errorText();
    }
    ASSERT_TRUE(std::regex_search(errors, started, started_line)) << errors;
    helper_pid = std::stoi(started[1]);
    group = std::stoi(started[2]);
  }

  ~StartedRelay() {
    relay.reset();
    if (group > 0) {
      EXPECT_TRUE(noneLeftWithin(helper_pid, group, 20s));
    }
    std::error_code ignored;
    fs::remove_all(profile, ignored);
  }
};

// How the relay's life ends: its input closes (the browser's quit path), or it is ended from outside.
struct RelayEnding {
  const char* name;
  void (*end)(PipeChild&);
};

class BrowserRelay : public testing::TestWithParam<RelayEnding> {};

TEST_P(BrowserRelay, CarriesThePipeToChromiumAndLeavesNoProcess) {
  StartedRelay started;
  ASSERT_NO_FATAL_FAILURE(started.start());
  EXPECT_GT(linuxProcessesLeft(started.helper_pid, started.group), 1);

  GetParam().end(*started.relay);
  EXPECT_TRUE(started.relay->waitForExit(30s));
  EXPECT_TRUE(noneLeftWithin(started.helper_pid, started.group, 20s)) << started.relay->errorText();
  // The Windows path of the profile reached Chromium as the Linux path of the same folder.
  EXPECT_FALSE(fs::is_empty(started.profile));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, BrowserRelay,
    testing::Values(RelayEnding{"InputClosed", [](PipeChild& relay) { relay.closeInput(); }},
                    RelayEnding{"Terminated", [](PipeChild& relay) { relay.terminate(); }}),
    [](const testing::TestParamInfo<RelayEnding>& info) { return std::string(info.param.name); });

TEST(BrowserRelayPort, ClosesAConnectionWithoutTheTokenAndCarriesOnlyTheHelper) {
  const fs::path outcome = fs::u8path(windowsPathOf(STRANGER_OUTCOME));
  SetEnvironmentVariableW(L"COURSEDL_RELAY_HOST", wideFromUtf8(STRANGER_FIRST_HOST).c_str());
  StartedRelay started;
  started.start();
  SetEnvironmentVariableW(L"COURSEDL_RELAY_HOST", nullptr);
  if (testing::Test::HasFatalFailure()) return;

  std::string seen;
  for (int i = 0; i < 100 && seen.empty(); ++i) {
    std::ifstream(outcome) >> seen;
    if (seen.empty()) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(seen, "closed");
}
