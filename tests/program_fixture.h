// program_fixture.h: the one fixture of the whole-program tests: a built program (the Linux one, or
// the Windows one through its wine launcher) run in a fresh folder against the fixture course site,
// with the processes it leaves behind and its temporary files checked after each test.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixture_site.h"
#include "test_support.h"

// What differs between the programs the whole-program tests run.
struct ProgramUnderTest {
  std::string executable;
  int timeout_s = 120;
  // Its runs get a temporary folder of their own (TMPDIR), which must be empty after each one.
  bool own_temporary_folder = true;
  // Windows text mode: its lines end with "\r\n", and the "\r" are taken out of what it printed.
  bool windows_text = false;
  // A path where no browser is, and a browser to name on its command line.
  std::string missing_browser = "/没有的/chrome";
  std::string named_browser = kSystemChromium;
};

struct ProgramScenario;

// coursedl-fixture of this build, pointed at the fixture site.
ProgramUnderTest fixtureProgram();

class ProgramFixture : public testing::Test {
 protected:
  explicit ProgramFixture(ProgramUnderTest program) : program_(std::move(program)) {}

  // For a suite's SetUpTestSuite: adopts orphaned descendants (so a process a run left behind is
  // found) and opens the fixture site on the build's port, for the suite to add its courses to.
  static FixtureSite& openSite();
  static void TearDownTestSuite();

  void SetUp() override;
  // No process of the run is left, nothing in its temporary folder; both folders go.
  void TearDown() override;

  // Runs the program in folder: replies typed at its questions (none: an empty input), args on its
  // command line, env ("NAME=value") on top of this process's environment and XDG_CONFIG_HOME.
  ProgramRun run(const std::vector<std::string>& replies, const std::vector<std::string>& args = {},
                 const std::vector<std::string>& env = {}, const std::optional<InterruptWhen>& interrupt = {});

  // A row of the table both programs run (program_scenarios.cpp).
  void runScenario(const ProgramScenario& row);

  static FixtureSite* site;
  const ProgramUnderTest program_;
  std::string folder;  // the runs' working folder
  std::string tmp;     // the runs' temporary folder, when they have their own
  // The runs' XDG_CONFIG_HOME: empty, so no settings file of this machine's user reaches them;
  // a test writes its own as settings + "/coursedl/coursedl.conf".
  std::string settings;
};
