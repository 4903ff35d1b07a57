// completion_test.cpp: the bash completion file as an interactive bash loads it: the options, their values, and file names.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// What bash offers for the words typed so far (the last one being completed), one per line, sorted.
std::string completions(const std::string& folder, const std::vector<std::string>& words) {
  std::string array;
  for (const std::string& w : words) array += " '" + w + "'";
  const std::string script = "source '" COMPLETION_FILE "' && complete -p coursedl && COMP_WORDS=(coursedl" + array +
                             ") && COMP_CWORD=" + std::to_string(words.size()) +
                             " && _coursedl && printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort";
  const ProgramRun r = runProgram("/bin/bash", "", folder, 30, {}, {"--norc", "--noprofile", "-i", "-c", script});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(Completion, OptionsValuesAndFileNames) {
  const std::string folder = makeTempFolder();
  fs::create_directory(folder + "/downloads");
  writeFile(folder + "/d.txt", "");
  writeFile(folder + "/链接 列表.txt", "");
  writeFile(folder + "/coursedl.conf", "");
  for (const char* name : {"x*", "xa", "xb"}) writeFile(folder + "/" + name, "");
  const std::string loaded = "complete -F _coursedl coursedl\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--pl"}, "--playlist\n"},
      {{"--no-co"}, "--no-config\n"},
      {{"--no"}, "--no-clobber\n--no-config\n--no-force\n--no-json\n--no-list\n--no-playlist\n--no-quiet\n"},
      {{"--con"}, "--config\n--connections\n"},
      {{"--connections", ""}, "1\n16\n2\n4\n8\nauto\n"},
      {{"--subtitle-names", "p"}, "player\n"},
      {{"--timeout", ""}, "\n"},  // a number: nothing offered
      {{"-i", "链"}, "链接 列表.txt\n"},
      {{"--cookies", "co"}, "coursedl.conf\n"},
      {{"--coo"}, "--cookies\n"},
      // "--opt=value", as bash breaks it at "=".
      {{"--output", "=", "d"}, "downloads\n"},
      {{"--progress", "="}, "auto\nlines\n"},
      {{"--connections", "=", "a"}, "auto\n"},
      {{"--ba"}, "--batch-file\n"},
      {{"-q", ""}, "best\nhd\nsd\nshd\n"},
      {{"--progress", "l"}, "lines\n"},
      {{"-a", "链"}, "链接 列表.txt\n"},
      {{"L", "--batch-file", "d"}, "d.txt\ndownloads\n"},
      {{"-o", "d"}, "downloads\n"},
      {{"--output", ""}, "downloads\n"},
      {{"--config", "c"}, "coursedl.conf\n"},
      {{"--browser", "co"}, "coursedl.conf\n"},
      {{"-a", "x*"}, "x*\n"},  // the reply is a name, not a pattern to expand
      {{"x"}, "x*\nxa\nxb\n"},
  };
  for (const auto& [words, offered] : cases) EXPECT_EQ(completions(folder, words), loaded + offered) << words.back();
  fs::remove_all(folder);
}

}  // namespace
