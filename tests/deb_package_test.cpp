// deb_package_test.cpp: the Debian package as a user gets it: made by ./package.sh on a fresh copy of
// the checkout (the package_made test), installed with apt-get as the README says, run from /usr/bin,
// and removed without a trace.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "app/command_line.h"
#include "fixture_site.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kDeb = "coursedl_" + programVersion() + "_amd64.deb";
// Waits for another apt-get or dpkg (a setup script next door) instead of failing at once.
const std::string kAptLock = "DPkg::Lock::Timeout=300";

ProgramRun tool(const std::string& exe, const std::vector<std::string>& args, const std::string& folder = "/") {
  return runProgram(exe, "", folder, 600, {"DEBIAN_FRONTEND=noninteractive"}, args);
}

bool packageInstalled() {
  return tool("/usr/bin/dpkg-query", {"-W", "-f=${Status}", "coursedl"}).out.find("install ok installed") !=
         std::string::npos;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) found.push_back(line);
  return found;
}

class DebPackage : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) {
      skip_reason = "installing a package needs root";
      return;
    }
    if (packageInstalled()) {
      skip_reason = "a coursedl package is installed on this machine already: the test would replace and remove it";
      return;
    }
  }
  static void TearDownTestSuite() {
    // A test that stopped midway must not leave the package on the machine.
    if (packageInstalled()) tool("/usr/bin/apt-get", {"-o", kAptLock, "remove", "-y", "coursedl"});
  }
  void SetUp() override {
    if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
    ASSERT_TRUE(fs::exists(deb)) << "package_made made no " << deb;
  }

  static std::string skip_reason;
  // The checkout's copy that package.sh ran in, and the package it made there.
  inline static const std::string checkout = fs::path(PACKAGES_DIR).parent_path().parent_path().string();
  inline static const std::string deb = PACKAGES_DIR + kDeb;
};

std::string DebPackage::skip_reason;

TEST_F(DebPackage, HoldsTheProgramAndItsManPageAndNamesWhatTheyNeed) {
  ProgramRun contents = tool("/usr/bin/dpkg-deb", {"--contents", deb});
  ASSERT_EQ(contents.status, 0) << contents.err;
  std::set<std::string> files;
  for (const std::string& line : lines(contents.out))
    if (line.front() == '-') files.insert(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(files, (std::set<std::string>{"./usr/bin/coursedl", "./usr/share/man/man1/coursedl.1.gz",
                                          "./usr/share/bash-completion/completions/coursedl"}))
      << contents.out;

  ProgramRun fields = tool("/usr/bin/dpkg-deb", {"--field", deb, "Package", "Version", "Architecture", "Depends"});
  ASSERT_EQ(fields.status, 0) << fields.err;
  EXPECT_NE(fields.out.find("Package: coursedl\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Version: " + programVersion() + "\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Architecture: amd64\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("chromium | google-chrome-stable | microsoft-edge-stable"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("libcurl4"), std::string::npos) << fields.out;
}

TEST_F(DebPackage, InstallsWithAptAndRunsFromUsrBin) {
  // The README's command, where package.sh left the package.
  ProgramRun install =
      tool("/bin/bash", {"-c", "apt-get -o " + kAptLock + " install -y ./packages/coursedl_*.deb"}, checkout);
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  ASSERT_TRUE(packageInstalled());

  ProgramRun version = tool("/bin/bash", {"-c", "coursedl --version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "coursedl " + programVersion() + "\n");
  ProgramRun where = tool("/usr/bin/man", {"-w", "coursedl"});
  EXPECT_EQ(where.status, 0) << where.err;
  EXPECT_EQ(where.out, "/usr/share/man/man1/coursedl.1.gz\n");
  // The man page is the help text: every option is in it.
  ProgramRun man = tool("/usr/bin/zcat", {"/usr/share/man/man1/coursedl.1.gz"});
  ASSERT_EQ(man.status, 0) << man.err;
  EXPECT_NE(man.out.find(".TH COURSEDL \"1\""), std::string::npos) << man.out.substr(0, 400);
  for (const char* option : {"workers", "format", "episodes", "quality", "output", "browser", "list", "json", "version",
                             "batch\\-file", "playlist", "config", "no\\-config"})
    EXPECT_NE(man.out.find(std::string("\\-\\-") + option), std::string::npos) << option;
  // Where the settings file is looked for.
  EXPECT_NE(man.out.find("coursedl/coursedl.conf"), std::string::npos);
  // The completion where bash-completion loads it, as an interactive bash takes it.
  ProgramRun completion = tool("/bin/bash", {"--norc", "--noprofile", "-i", "-c",
                                             "source /usr/share/bash-completion/completions/coursedl && complete -p coursedl "
                                             "&& COMP_WORDS=(coursedl --play) COMP_CWORD=1 && _coursedl && echo \"${COMPREPLY[@]}\""});
  EXPECT_EQ(completion.status, 0) << completion.err;
  EXPECT_EQ(completion.out, "complete -F _coursedl coursedl\n--playlist\n");
  // As the README has root load it: bash-completion's loader finds the package's file by itself.
  ProgramRun loaded = tool("/bin/bash", {"--norc", "--noprofile", "-i", "-c",
                                         ". /usr/share/bash-completion/bash_completion && _completion_loader coursedl; "
                                         "complete -p coursedl"});
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(loaded.out, "complete -F _coursedl coursedl\n");
}

TEST_F(DebPackage, DownloadsACourseFromUsrBin) {
  ASSERT_TRUE(packageInstalled()) << "the install test did not leave the package installed";
  FixtureSite site;  // any free port: the links name it
  site.addCourse(makeCourse("calculus", "单变量微积分", 12));
  const std::string work = makeTempFolder();
  ProgramRun run = runProgram("/usr/bin/coursedl", "", work, 300, {}, {site.listPage("calculus"), "-e", "2", "-q", "sd"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  expectFolderHolds(work + "/单变量微积分", site.episodeFiles("calculus", {2}, "标清"));
  fs::remove_all(work);
}

TEST_F(DebPackage, RemovesWithoutATrace) {
  ASSERT_TRUE(packageInstalled()) << "the install test did not leave the package installed";
  ProgramRun listed = tool("/usr/bin/dpkg-query", {"--listfiles", "coursedl"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  ProgramRun remove = tool("/usr/bin/apt-get", {"-o", kAptLock, "remove", "-y", "coursedl"});
  ASSERT_EQ(remove.status, 0) << remove.out << remove.err;
  EXPECT_FALSE(packageInstalled());
  // No conffiles: nothing of the package stays known to dpkg, not even as "config-files".
  EXPECT_EQ(tool("/usr/bin/dpkg-query", {"-W", "-f=${Status}", "coursedl"}).out.find("config-files"), std::string::npos);
  // Every file it installed is gone; folders others share (/usr/bin) stay.
  for (const std::string& path : lines(listed.out)) {
    if (fs::is_directory(path)) continue;
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
  }
  EXPECT_FALSE(fs::exists("/usr/bin/coursedl"));
  EXPECT_FALSE(fs::exists("/usr/share/man/man1/coursedl.1.gz"));
  EXPECT_FALSE(fs::exists("/usr/share/bash-completion/completions/coursedl"));
}

}  // namespace
