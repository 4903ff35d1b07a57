// option_table_test.cpp: what a row of the option table promises holds through the parser, the
// settings file, the dialogue's variables and the installed completion.
#include "app/option_table.h"
#include "app/settings_file.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// An option takes one value each time it is given: a link after it stays a link, on the command
// line and after the settings file's last line; a link where a value belongs is refused, naming the option.
TEST(OptionTable, EachOptionTakesOneValueAndALinkIsNoValue) {
  for (const OptionRow& row : optionTable()) {
    if (!isSetting(row) || (row.kind != OptionKind::value && row.kind != OptionKind::values)) continue;
    const std::string name = optionNames(row).front();
    const std::optional<std::string> value = sampleValue(row);
    ASSERT_TRUE(value) << row.names;
    const std::vector<std::vector<std::string>> runs = {
        {"http://h/1.html", name, *value, "http://h/2.html"}, {name, *value, "http://h/1.html", "http://h/2.html"}};
    for (const std::vector<std::string>& args : runs) {
      const ParsedCommandLine parsed = parseCommandLine(args, {}, settingsHolding(""));
      ASSERT_EQ(parsed.action, ParsedCommandLine::Action::Links) << name << ": " << parsed.text;
      // -a's file adds its own after them.
      const std::vector<std::string>& links = parsed.options.links;
      EXPECT_EQ(std::vector<std::string>(links.begin(), links.begin() + std::min<std::size_t>(links.size(), 2)),
                (std::vector<std::string>{"http://h/1.html", "http://h/2.html"}))
          << name;
    }
    if (row.in_settings_file) {
      const ParsedCommandLine parsed =
          parseCommandLine({"http://h/1.html"}, {}, settingsHolding("-j 2\n" + name + " '" + *value + "'\n"));
      ASSERT_EQ(parsed.action, ParsedCommandLine::Action::Links) << name << ": " << parsed.text;
      EXPECT_EQ(parsed.options.links, std::vector<std::string>{"http://h/1.html"}) << name;
    }
    if (row.value_may_be_link) continue;
    const ParsedCommandLine refused = parseCommandLine({"http://h/1.html", name, "HTTPS://h/2.html"});
    EXPECT_EQ(refused.action, ParsedCommandLine::Action::Refuse) << name;
    EXPECT_EQ(refused.status, 2) << name;
    EXPECT_TRUE(namesOption(refused.text, longName(row))) << refused.text;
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
