// option_table_test.cpp: what a row of the option table promises holds through the parser, the
// settings file, the dialogue's variables and the installed completion.
#include "app/option_table.h"
#include "app/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "test_support.h"

namespace {

// A value each kind of value takes: the option's first offered word, else one by the value's name.
std::optional<std::string> sampleValue(const OptionRow& row) {
  if (!row.words.empty()) return row.words.front();
  const std::map<std::string, std::string> samples = {
      {"N", "2"},     {"FILE", "x.txt"},     {"DIR", "d"},   {"PATH", "/b"},           {"RATE", "2M"},
      {"SECONDS", "30"}, {"URL", "http://127.0.0.1:3128"}, {"TEXT", "t"}, {"'NAME: VALUE'", "X-A: b"},
  };
  const auto found = samples.find(row.value_name);
  if (found == samples.end()) return std::nullopt;
  return found->second;
}

// Whether text names the option name on its own ("--config", not inside "--no-config").
bool namesOption(const std::string& text, const std::string& name) {
  const auto part = [](char c) { return c == '-' || (c >= 'a' && c <= 'z'); };
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
    if ((at == 0 || !part(text[at - 1])) && (at + name.size() == text.size() || !part(text[at + name.size()])))
      return true;
  return false;
}

// Files where every name exists and the usual settings file holds text.
ArgumentFiles settingsHolding(const std::string& text) {
  return {[](const std::string&) { return std::string("http://h/x.html\n"); },
          [text](const std::string&) -> std::optional<SettingsFile> { return parseSettingsText("usual.conf", text); },
          [](const std::string&) { return true; }};
}

// A word bash offers for an option's value is one the option takes.
TEST(OptionTable, TheWordsOfferedAreTakenByTheirOption) {
  for (const OptionRow& row : optionTable())
    for (const std::string& word : row.words)
      for (const std::string& name : optionNames(row)) {
        const ParsedCommandLine parsed = parseCommandLine({name, word, "L"});
        EXPECT_EQ(parsed.action, ParsedCommandLine::Action::Links) << name << " " << word << ": " << parsed.text;
      }
}

// A line of the settings file sets what the table lets it set and is refused, naming the option, otherwise.
TEST(OptionTable, TheSettingsFileSetsWhatTheTableLetsIt) {
  for (const OptionRow& row : optionTable()) {
    if (!isSetting(row)) continue;
    std::string line = optionNames(row).front();
    if (row.kind == OptionKind::value || row.kind == OptionKind::values) {
      const std::optional<std::string> value = sampleValue(row);
      ASSERT_TRUE(value) << "no sample value for " << row.value_name << " (" << row.names << ")";
      line += " '" + *value + "'";
    }
    const ParsedCommandLine parsed = parseCommandLine({"L"}, {}, settingsHolding(line + "\n"));
    if (row.in_settings_file) {
      EXPECT_EQ(parsed.action, ParsedCommandLine::Action::Links) << line << ": " << parsed.text;
    } else {
      EXPECT_EQ(parsed.action, ParsedCommandLine::Action::Refuse) << line;
      EXPECT_NE(parsed.text.find("usual.conf:1: "), std::string::npos) << parsed.text;
      EXPECT_TRUE(namesOption(parsed.text, optionNames(row).front())) << parsed.text;
    }
  }
}

// The variables the README and the man page name reach the options they stand for.
TEST(OptionTable, TheDialoguesVariablesByName) {
  const std::map<std::string, std::string> set = {
      {"COURSEDL_LIMIT_RATE", "2M"}, {"COURSEDL_PROGRESS", "lines"}, {"COURSEDL_CONNECTIONS", "3"}};
  const DialogueEnvironment environment = dialogueEnvironment([&set](const std::string& name) -> std::optional<std::string> {
    const auto found = set.find(name);
    if (found == set.end()) return std::nullopt;
    return found->second;
  });
  EXPECT_EQ(environment.limit_rate, "2M");
  EXPECT_EQ(environment.progress, "lines");
  EXPECT_EQ(environment.connections, "3");
}

// Every name the parser takes, typed whole, is offered by the completion the package installs.
TEST(OptionTable, TheInstalledCompletionOffersEveryName) {
  const std::string folder = makeTempFolder();
  for (const OptionRow& row : optionTable()) {
    if (isPositional(row)) continue;
    for (const std::string& name : optionNames(row)) {
      const std::string script = "source '" COMPLETION_FILE "' && COMP_WORDS=(coursedl '" + name +
                                 "') && COMP_CWORD=1 && _coursedl && printf '%s\\n' \"${COMPREPLY[@]}\"";
      const ProgramRun r = runProgram("/bin/bash", "", folder, 30, {}, {"--norc", "--noprofile", "-c", script});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(("\n" + r.out).find("\n" + name + "\n"), std::string::npos) << name << ": " << r.out;
    }
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
