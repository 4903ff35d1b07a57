// readme_examples_test.cpp: every command the README shows in an example block, and every example
// of --help, run as a user types it (in bash, coursedl on PATH) against the fixture site, checked
// against what the README's own text says it leaves (docs/DEVELOPING.md, "The README's examples").
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/text.h"
#include "fixture_site.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kHost = "127.0.0.1:" + std::to_string(FIXTURE_PORT);

std::string withHost(std::string text) {
  for (std::size_t at = 0; (at = text.find("HOST", at)) != std::string::npos; at += kHost.size())
    text.replace(at, 4, kHost);
  return text;
}

struct Example {
  int line = 0;  // of the README, where its block starts
  std::vector<std::string> commands;
  int status = 0;
  std::vector<std::string> files, absent, out, err;
  std::vector<std::pair<std::string, std::string>> results;  // path, whole content
  std::vector<std::pair<std::string, std::string>> setup;    // files written before it: name, content
};

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string w; in >> w;) found.push_back(w);
  return found;
}

// A block's lines as commands: "\" at a line's end continues it; blanks and # comments are no command.
std::vector<std::string> commandsOf(const std::vector<std::string>& lines) {
  std::vector<std::string> commands;
  std::string pending;
  for (std::string line : lines) {
    const bool continues = !line.empty() && line.back() == '\\';
    if (continues) line.pop_back();
    pending += line;
    if (continues) continue;
    const std::size_t start = pending.find_first_not_of(' ');
    if (start != std::string::npos && pending[start] != '#') commands.push_back(pending.substr(start));
    pending.clear();
  }
  return commands;
}

struct Readme {
  std::vector<Example> examples;
  std::vector<std::string> untagged;  // "line N: command" of coursedl commands outside example blocks
  std::string fault;                  // a block the parser could not read
};

Readme readReadme() {
  Readme readme;
  const std::vector<std::string> lines = splitAll(readFile(README_PATH), "\n");
  std::vector<std::pair<std::string, std::string>> setup;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("```", 0) != 0) continue;
    const std::vector<std::string> info = words(lines[i].substr(3));
    const int start = static_cast<int>(i) + 1;
    std::vector<std::string> body;
    for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i) body.push_back(lines[i]);
    std::string text;
    for (const std::string& line : body) text += line + "\n";
    const auto tagged = [&](const std::string& prefix) -> std::optional<std::string> {
      for (const std::string& w : info)
        if (w.rfind(prefix, 0) == 0) return w.substr(prefix.size());
      return std::nullopt;
    };
    if (const auto name = tagged("setup=")) {
      setup.emplace_back(*name, withHost(text));
    } else if (const auto path = tagged("result=")) {
      if (readme.examples.empty()) readme.fault = "line " + std::to_string(start) + ": a result before any example";
      else readme.examples.back().results.emplace_back(*path, withHost(text));
    } else if (tagged("example")) {
      Example example;
      example.line = start;
      example.setup = setup;
      for (const std::string& c : commandsOf(body)) example.commands.push_back(withHost(c));
      // What it must leave: the comment right after the block.
      if (i + 1 < lines.size() && lines[i + 1] == "<!-- expect") {
        for (i += 2; i < lines.size() && lines[i] != "-->"; ++i) {
          const std::string& e = lines[i];
          const std::size_t blank = e.find(' ');
          const std::string key = e.substr(0, blank), value = blank == std::string::npos ? "" : withHost(e.substr(blank + 1));
          if (key == "status") example.status = std::stoi(value);
          else if (key == "file") example.files.push_back(value);
          else if (key == "no-file") example.absent.push_back(value);
          else if (key == "out") example.out.push_back(value);
          else if (key == "err") example.err.push_back(value);
          else readme.fault = "line " + std::to_string(i + 1) + ": no such expectation: " + e;
        }
      }
      readme.examples.push_back(example);
    } else {
      for (std::size_t k = 0; k < body.size(); ++k)
        if (body[k].rfind("coursedl ", 0) == 0 && body[k].find("http") != std::string::npos)
          readme.untagged.push_back("line " + std::to_string(start + 1 + k) + ": " + body[k]);
    }
  }
  return readme;
}

// Every file under folder, one a line, for a failure's message.
std::string listing(const std::string& folder) {
  std::string files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files += fs::relative(entry.path(), folder).string() + "\n";
  return files;
}

class ReadmeExamples : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    site = new FixtureSite(FIXTURE_PORT);
    addDemoCourses(*site);
    // "coursedl" as the README types it: the program pointed at the fixture site.
    bin = makeTempFolder();
    fs::create_symlink(COURSEDL_FIXTURE_EXE, bin + "/coursedl");
    settings = makeTempFolder();
  }
  static void TearDownTestSuite() {
    delete site;
    site = nullptr;
    fs::remove_all(bin);
    fs::remove_all(settings);
  }

  // Runs one command line in bash in folder, as typed at a prompt.
  static ProgramRun typed(const std::string& command, const std::string& folder) {
    const char* path = std::getenv("PATH");
    return runProgram("/bin/bash", "", folder, 300,
                      {"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"), "XDG_CONFIG_HOME=" + settings, "LANG=C.UTF-8"},
                      {"-c", command});
  }

  static FixtureSite* site;
  static std::string bin, settings;
};

FixtureSite* ReadmeExamples::site = nullptr;
std::string ReadmeExamples::bin, ReadmeExamples::settings;

TEST_F(ReadmeExamples, EveryExampleLeavesWhatTheReadmeSays) {
  const Readme readme = readReadme();
  ASSERT_EQ(readme.fault, "");
  ASSERT_FALSE(readme.examples.empty()) << "no block tagged `sh example` in " << README_PATH;
  for (const Example& example : readme.examples) {
    SCOPED_TRACE("README.md line " + std::to_string(example.line));
    const std::string folder = makeTempFolder();
    for (const auto& [name, content] : example.setup) writeFile(folder + "/" + name, content);
    std::string out, err;
    for (const std::string& command : example.commands) {
      const ProgramRun r = typed(command, folder);
      EXPECT_EQ(r.status, example.status) << command << "\n--- stdout\n" << r.out << "--- stderr\n" << r.err;
      out += r.out;
      err += r.err;
    }
    for (const std::string& file : example.files)
      EXPECT_TRUE(fs::is_regular_file(folder + "/" + file) && fs::file_size(folder + "/" + file) > 0)
          << file << "\n--- the folder holds\n" << listing(folder);
    for (const std::string& file : example.absent) EXPECT_FALSE(fs::exists(folder + "/" + file)) << file;
    for (const std::string& text : example.out) EXPECT_NE(out.find(text), std::string::npos) << text << "\n--- stdout\n" << out;
    for (const std::string& text : example.err) EXPECT_NE(err.find(text), std::string::npos) << text << "\n--- stderr\n" << err;
    for (const auto& [file, content] : example.results) EXPECT_EQ(readFile(folder + "/" + file), content) << file;
    fs::remove_all(folder);
  }
}

TEST_F(ReadmeExamples, NoCommandWithALinkOutsideAnExampleBlock) {
  const Readme readme = readReadme();
  std::string shown;
  for (const std::string& line : readme.untagged) shown += line + "\n";
  EXPECT_EQ(shown, "") << "tag these blocks `sh example`, so that a test runs them";
}

// The examples at the end of --help, each as it stands (the fixture build fills in its host), with
// the README's links.txt where one reads it.
TEST_F(ReadmeExamples, EveryExampleOfHelpRuns) {
  const std::string folder = makeTempFolder();
  const ProgramRun help = typed("coursedl --help", folder);
  ASSERT_EQ(help.status, 0) << help.err;
  const std::size_t start = help.out.find("示例 (examples):\n");
  ASSERT_NE(start, std::string::npos) << help.out;
  std::vector<std::string> commands;
  for (const std::string& line : splitAll(help.out.substr(start), "\n")) {
    if (line.rfind("  coursedl ", 0) == 0) commands.push_back(line.substr(2));
    else if (line.empty() && !commands.empty()) break;
  }
  ASSERT_FALSE(commands.empty()) << help.out;
  const Readme readme = readReadme();
  for (const std::string& command : commands) {
    EXPECT_EQ(command.find('\\'), std::string::npos) << "one line each, for cmd and PowerShell too: " << command;
    const std::string run_in = makeTempFolder();
    for (const Example& example : readme.examples)
      for (const auto& [name, content] : example.setup) writeFile(run_in + "/" + name, content);
    const ProgramRun r = typed(command, run_in);
    EXPECT_EQ(r.status, 0) << command << "\n--- stdout\n" << r.out << "--- stderr\n" << r.err;
    EXPECT_NE(r.out.find(kAllDownloaded), std::string::npos) << command << "\n" << r.out;
    fs::remove_all(run_in);
  }
  fs::remove_all(folder);
}

}  // namespace
