// option_table.h: the program's options, one row each: names, help, what the settings file and the
// environment may set, how bash completes the value, and where the value goes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"

// What one parse of arguments gives, before it becomes the options.
struct OptionValues {
  CommandLineOptions options;
  bool list = false, json = false, quiet = false;
  std::string batch_file, config;
  bool no_config = false;
};

enum class OptionKind {
  value,    // one value; given again, the last one counts (the command line's over the settings file's)
  values,   // every value given counts: --header, and the links themselves
  toggle,   // a switch, with the "!--no-..." name that turns it off again
  help,     // CLI11's own --help and --version: print, end with status 0
  version,
};

// What bash offers for the option's value.
enum class Completion { nothing, words, files, folders };

struct OptionRow {
  std::string names{};       // as CLI11 takes them: "-j,--workers", "--quiet,!--no-quiet"; "links" for the links
  std::string value_name{};  // in the help: "N", "FILE"; "" for a switch
  std::string group{};       // the help's heading; "" for CLI11's own
  std::string help{};
  OptionKind kind = OptionKind::value;
  bool in_settings_file = true;  // false: the command line's alone
  bool keeps_dialogue = false;   // given without a link, the questions still run
  // Every value given is checked, the overridden ones too; otherwise only the one that counts is read.
  bool checks_every_value = false;
  bool value_may_be_link = false;  // an address (--proxy); any other option refuses a link as its value
  std::string environment{};  // the dialogue's variable for it, "" for none
  std::optional<std::string> DialogueEnvironment::*environment_value = nullptr;
  Completion completion = Completion::nothing;
  std::vector<std::string> words{};  // Completion::words
  // value and values: the text into its place; throws the reason the text is refused.
  std::function<void(OptionValues&, const std::string&)> read{};
  bool& (*toggled)(OptionValues&) = nullptr;  // toggle: its place
};

// Every option, in the order of the help within each group.
const std::vector<OptionRow>& optionTable();

// The links themselves, the one row that is no option.
bool isPositional(const OptionRow& row);

// An option the user sets: neither the links nor --help or --version.
bool isSetting(const OptionRow& row);

// CLI11's names taken apart, "!" taken off: {"--quiet", "--no-quiet"}.
std::vector<std::string> optionNames(const OptionRow& row);

// The name messages use, as CLI11 does: the first long one ("--batch-file"), else the first.
std::string longName(const OptionRow& row);
