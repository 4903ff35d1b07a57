// program_fixture.cpp: runs a built program for the whole-program tests and checks what it leaves.
#include "program_fixture.h"

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

FixtureSite* ProgramFixture::site = nullptr;

ProgramUnderTest fixtureProgram() { return {COURSEDL_FIXTURE_EXE}; }

FixtureSite& ProgramFixture::openSite() {
  adoptOrphans();
  site = new FixtureSite(FIXTURE_PORT);
  return *site;
}

void ProgramFixture::TearDownTestSuite() {
  delete site;
  site = nullptr;
}

void ProgramFixture::SetUp() {
  folder = makeTempFolder();
  settings = makeTempFolder();
  if (program_.own_temporary_folder) tmp = makeTempFolder();
}

void ProgramFixture::TearDown() {
  const std::vector<int> left = leftoverChildren();
  std::string named;  // what they were, while /proc still has them
  for (int pid : left) {
    named += std::to_string(pid) + ":";
    for (const std::string& argument : commandLine(pid)) named += " " + argument;
    named += "\n";
  }
  EXPECT_EQ(left, std::vector<int>{}) << "a process of the run (browser, relay) outlived it:\n" << named;
  if (!tmp.empty()) {
    // The browser's profile and temporary files lived in a folder of the program's, gone with it.
    EXPECT_EQ(filesIn(tmp), std::set<std::string>{}) << "left in the temporary folder";
    fs::remove_all(tmp);
  }
  fs::remove_all(folder);
  fs::remove_all(settings);
}

ProgramRun ProgramFixture::run(const std::vector<std::string>& replies, const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const std::optional<InterruptWhen>& interrupt) {
  std::vector<std::string> environment{"XDG_CONFIG_HOME=" + settings};
  if (!tmp.empty()) environment.push_back("TMPDIR=" + tmp);
  environment.insert(environment.end(), env.begin(), env.end());
  ProgramRun r = runProgram(program_.executable, typedReplies(replies), folder, program_.timeout_s, environment, args,
                            interrupt);
  if (program_.windows_text) {
    r.out = withoutCarriageReturns(std::move(r.out));
    r.err = withoutCarriageReturns(std::move(r.err));
  }
  return r;
}
