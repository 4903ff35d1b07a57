// command_line.cpp: the arguments read with CLI11, set up from the option table; the settings file
// first, then the dialogue's variables or the batch file's links.
#include "app/command_line.h"

#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>

#include "app/batch_file.h"
#include "app/help_format.h"
#include "app/option_table.h"
#include "app/option_words.h"
#include "common/messages.h"
#include "common/text.h"
#include "platform/settings_place.h"
#include "site/build_settings.h"
#include "site/example_links.h"
#include "site/links.h"

#ifndef COURSEDL_VERSION
#error "COURSEDL_VERSION comes from the CMake project version"
#endif

namespace {

// Examples on the banner's own links, then what the program does without arguments. Each command
// is one line: a continuation would need \ in a POSIX shell, ^ in cmd and ` in PowerShell.
std::string usageFooter() {
  const ExampleLinks links = exampleLinks();
  return "示例 (examples):\n"
         "  coursedl \"" + links.old_course + "\" -e 1,3-4 -q hd -o downloads\n"
         "  coursedl \"" + links.course_intro + "\" -j 2 -f 2\n"
         "  coursedl -a links.txt --playlist -o downloads\n"
         "\n"
         "设置文件 (settings file): " + std::string(kSettingsPlaceText) + ",\n"
         "  每行写选项，写法同命令行 (options one a line, as on the command line), # 开头为注释 (# starts a comment);\n"
         "  命令行优先 (the command line wins); 提问时取其中不提问的选项 (the questions take the options they do not ask).\n"
         "\n"
         "不带参数运行则逐项提问 (without arguments the program asks its questions).\n"
         "退出状态 (exit status): 0 全部完成 (every link finished);\n"
         "  1 有链接失败或无法识别 (a link failed or was not recognised); 2 参数有误 (bad option or value),\n"
         "  或 -e 没有选中课程的任何一集 (or -e chose no episode of a course).";
}

// CLI11's failure in our words, with its own detail (the option, the argument) last.
std::string parseFailure(const CLI::ParseError& e) {
  const std::string what = e.what();
  // CLI11's English around the detail, taken off where its form is known.
  const auto without = [&what](const std::string& head, const std::string& tail) {
    if (what.size() < head.size() + tail.size() || what.rfind(head, 0) != 0 ||
        what.compare(what.size() - tail.size(), tail.size(), tail) != 0)
      return what;
    return what.substr(head.size(), what.size() - head.size() - tail.size());
  };
  switch (static_cast<CLI::ExitCodes>(e.get_exit_code())) {
    case CLI::ExitCodes::ValidationError:
      return what;  // the option, then our own words from its check
    case CLI::ExitCodes::ExtrasError: {
      const std::string one = without("The following argument was not expected: ", "");
      const std::string detail = one != what ? one : without("The following arguments were not expected: ", "");
      return bilingual("无法识别的参数", "unexpected argument") + ": " + detail;
    }
    case CLI::ExitCodes::RequiredError:
      return bilingual("缺少参数", "missing argument") + ": " + without("", " is required");
    case CLI::ExitCodes::ArgumentMismatch: {
      // "--quality: 1 required best|sd|hd|shd missing": the option came last, with no value.
      const std::string missing = without("", " missing");
      if (missing != what && missing.find(": ") != std::string::npos)
        return bilingual("选项缺少值", "the option needs a value") + ": " + missing.substr(0, missing.find(": "));
      return bilingual("选项的值的个数不对", "wrong number of values for the option") + ": " + what;
    }
    case CLI::ExitCodes::ConversionError:
      return bilingual("选项的值无法读取", "the option's value cannot be read") + ": " +
             without("Could not convert: ", "");
    default:
      return bilingual("无法读取命令行", "the command line cannot be read") + ": " + what;
  }
}

// One screen: the fault and how to see the options, not the whole help.
ParsedCommandLine refusal(const std::string& what) {
  ParsedCommandLine parsed;
  parsed.action = ParsedCommandLine::Action::Refuse;
  parsed.text = errorLine(bilingual("命令行有误", "bad command line") + ": " + what) + kUsageLine + "\n";
  parsed.status = 2;
  return parsed;
}

}  // namespace

const char* const kUsageLine = "用法 (usage): coursedl [选项] 链接... ; coursedl --help 查看全部选项 (see --help)";

std::string programVersion() { return COURSEDL_VERSION; }

namespace {

// An option's value that is a link: the user left the value out, and the link would be lost.
bool startsLikeLink(const std::string& text) {
  std::string lower = text.substr(0, 8);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// The row's reading of text, a link refused where the row takes none.
void readInto(const OptionRow& row, OptionValues& values, const std::string& text) {
  if (!isPositional(row) && !row.value_may_be_link && startsLikeLink(text))
    throw std::runtime_error(bilingual("这是链接，不是选项的值", "a link, not the option's value"));
  row.read(values, text);
}

// The row's reading of a value CLI11 hands over; a refusal ends as a usage error like any other bad value.
void readValue(const OptionRow& row, OptionValues& values, const std::string& text) {
  try {
    readInto(row, values, text);
  } catch (const std::exception& e) {
    throw CLI::ValidationError(longName(row), e.what());
  }
}

// Whether the row's reading takes text, with its reason when not; the values are left alone.
CLI::Validator readable(const OptionRow& row) {
  return CLI::Validator(
      [&row](std::string& text) -> std::string {
        OptionValues scratch;
        try {
          readInto(row, scratch, text);
          return "";
        } catch (const std::exception& e) {
          return e.what();
        }
      },
      "");
}

CLI::Option* addValueOption(CLI::App& app, const OptionRow& row, OptionValues& values) {
  if (row.kind == OptionKind::values) {
    CLI::Option* option = app.add_option_function<std::vector<std::string>>(
                                 row.names,
                                 [&row, &values](const std::vector<std::string>& texts) {
                                   for (const std::string& text : texts) readValue(row, values, text);
                                 },
                                 row.help)
                              ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // An option takes one value each time it is given, as curl's -H: the words after it are links.
    if (!isPositional(row)) option->expected(1)->allow_extra_args(false);
    return option;
  }
  return app.add_option_function<std::string>(
      row.names, [&row, &values](const std::string& text) { readValue(row, values, text); }, row.help);
}

CLI::Option* addOption(CLI::App& app, const OptionRow& row, OptionValues& values) {
  CLI::Option* option = nullptr;
  switch (row.kind) {
    case OptionKind::help:
      option = app.set_help_flag(row.names, row.help);
      break;
    case OptionKind::version:
      option = app.set_version_flag(row.names, "coursedl " + programVersion(), row.help);
      break;
    case OptionKind::toggle:
      option = app.add_flag(row.names, row.toggled(values), row.help);
      break;
    case OptionKind::value:
    case OptionKind::values:
      option = addValueOption(app, row, values)->type_name(row.value_name);
      if (row.checks_every_value) option->check(readable(row));
      break;
  }
  if (!row.group.empty()) option->group(row.group);  // the help in groups, in the order a reader looks for them
  return option;
}

// What one parse of arguments gives: the values, and how often each row's option was given.
struct ParsedValues {
  OptionValues values;
  std::vector<std::size_t> counts;  // by row of the option table
};

// Parses args into parsed; the text of --help or --version when one was given. Throws
// CLI::ParseError for a bad option or value.
std::optional<std::string> parseValues(const std::vector<std::string>& args, ParsedValues& parsed,
                                       std::size_t help_columns = 80) {
  CLI::App app("下载公开课的视频和字幕\n(downloads the videos and subtitles of open courses)", "coursedl");
  app.formatter(std::make_shared<HelpFormatter>(help_columns));
  // An option given twice takes its last value: the command line's, after the settings file's.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  std::vector<const CLI::Option*> options;
  for (const OptionRow& row : optionTable()) options.push_back(addOption(app, row, parsed.values));
  app.footer(usageFooter());

  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
  } catch (const CLI::Success& e) {  // --help, --version
    std::ostringstream out, err;
    app.exit(e, out, err);
    return out.str();
  }
  for (const CLI::Option* option : options) parsed.counts.push_back(option->count());
  return std::nullopt;
}

// How many options were given that need a link; the others keep the questions.
std::size_t optionsNeedingLinks(const ParsedValues& parsed) {
  std::size_t given = 0;
  for (std::size_t i = 0; i < optionTable().size(); ++i) {
    const OptionRow& row = optionTable()[i];
    if (isSetting(row) && !row.keeps_dialogue) given += parsed.counts[i];
  }
  return given;
}

// The options the values name, their switches applied.
CommandLineOptions optionsOf(const OptionValues& values) {
  CommandLineOptions options = values.options;
  if (values.list) options.action = LinkAction::ListText;
  if (values.json) options.action = LinkAction::ListJson;  // the machine form wins when both are given
  if (values.quiet) options.progress = ProgressOutput::quiet;
  return options;
}

// The command line's own options, named as the settings file's refusal names them: -a, --config...
std::vector<std::string> commandLineOnlyNames() {
  std::vector<std::string> names;
  for (const OptionRow& row : optionTable())
    if (isSetting(row) && !row.in_settings_file) names.push_back(optionNames(row).front());
  return names;
}

// Whether a settings line set the row's option; a switch turned off says nothing.
bool lineSets(const OptionRow& row, ParsedValues& parsed, std::size_t index) {
  if (row.kind == OptionKind::toggle) return row.toggled(parsed.values);
  return parsed.counts[index] > 0;
}

// What a settings line must not hold, in words; "" when it is fine.
std::string settingsLineFault(const std::vector<std::string>& args) {
  ParsedValues parsed;
  try {
    if (parseValues(args, parsed))
      return bilingual("--help 和 --version 只能在命令行上使用", "--help and --version belong on the command line");
  } catch (const CLI::ParseError& e) {
    return parseFailure(e);
  }
  if (!parsed.values.options.links.empty())
    return bilingual("不是选项", "not an option") + ": " + parsed.values.options.links.front();
  for (std::size_t i = 0; i < optionTable().size(); ++i) {
    const OptionRow& row = optionTable()[i];
    if (isSetting(row) && !row.in_settings_file && lineSets(row, parsed, i)) {
      const std::vector<std::string> names = commandLineOnlyNames();
      return bilingual(chineseList(names, "和") + " 只能在命令行上使用", englishList(names, "and") + " belong on the command line");
    }
  }
  return "";
}

// A usage error of our own words: one error line and the usage line.
ParsedCommandLine usageError(const std::string& what) {
  ParsedCommandLine parsed = refusal(what);
  parsed.text = errorLine(what) + kUsageLine + "\n";
  return parsed;
}

bool looksLikeLink(const std::string& arg) { return arg.find("://") != std::string::npos; }

// The settings file's arguments, checked line by line, into args; a refusal when the file or a line is bad.
std::optional<ParsedCommandLine> settingsArguments(const OptionValues& given, const ArgumentFiles& files,
                                                   std::vector<std::string>& args) {
  if (given.no_config || !files.settings) return std::nullopt;
  const std::string bad = bilingual("设置文件有误", "bad settings file") + ": ";
  std::optional<SettingsFile> settings;
  try {
    settings = files.settings(given.config);
  } catch (const std::exception& e) {
    return usageError(bad + e.what());
  }
  if (!settings) return std::nullopt;
  for (const SettingsLine& line : settings->lines) {
    const std::string fault = settingsLineFault(line.args);
    if (!fault.empty()) return usageError(bad + settingsPlace(settings->path, line.number, fault));
    args.insert(args.end(), line.args.begin(), line.args.end());
  }
  return std::nullopt;
}

// The questions, with every option they do not ask from values (the settings file's, --browser's):
// whatever joins CommandLineOptions.download reaches the dialogue as the rate limit and the proxy do.
// The environment's variables win over the settings file.
ParsedCommandLine dialogue(const OptionValues& values, const DialogueEnvironment& environment) {
  ParsedCommandLine parsed;
  parsed.action = ParsedCommandLine::Action::Dialogue;
  OptionValues over;
  over.options = optionsOf(values);
  for (const OptionRow& row : optionTable()) {
    if (!row.environment_value || !(environment.*row.environment_value)) continue;
    try {
      row.read(over, *(environment.*row.environment_value));
    } catch (const std::exception& e) {
      parsed.action = ParsedCommandLine::Action::Refuse;
      parsed.text = errorLine(bilingual("环境变量有误", "bad environment variable") + ": " + row.environment + ": " + e.what());
      parsed.status = 2;
      return parsed;
    }
  }
  parsed.options = over.options;
  return parsed;
}

// The batch file's links after the command line's; a refusal when it cannot be read or holds none.
std::optional<ParsedCommandLine> addBatchLinks(const std::string& path, const ArgumentFiles& files,
                                               std::vector<std::string>& links) {
  const std::string shown = path == "-" ? bilingual("标准输入", "standard input") : path;
  const std::string bad = bilingual("链接文件有误", "bad batch file") + ": ";
  std::string text;
  try {
    if (!files.batch_text) throw std::runtime_error(bilingual("无法读取链接文件", "cannot read the batch file"));
    text = files.batch_text(path);
  } catch (const std::exception& e) {
    return usageError(bad + e.what());
  }
  std::vector<int> numbers;
  const std::vector<std::string> batch = batchLinks(text, &numbers);
  if (batch.empty()) return usageError(bad + shown + ": " + bilingual("没有链接", "no link in it"));
  for (std::size_t i = 0; i < batch.size(); ++i)
    if (!isUtf8(batch[i])) return usageError(bad + settingsPlace(shown, numbers[i], kLinkNotUtf8));
  links.insert(links.end(), batch.begin(), batch.end());
  return std::nullopt;
}

ParsedCommandLine linkRun(const OptionValues& values, const ArgumentFiles& files) {
  ParsedCommandLine parsed;
  parsed.action = ParsedCommandLine::Action::Links;
  parsed.options = optionsOf(values);
  const std::string& cookies = parsed.options.download.cookie_file;
  // Said now, before any browser: libcurl would take a missing cookies file as an empty one.
  if (!cookies.empty() && files.is_file && !files.is_file(cookies))
    return usageError(bilingual("找不到 cookies 文件", "no such cookies file") + ": " + cookies);
  if (!values.batch_file.empty())
    if (std::optional<ParsedCommandLine> refused = addBatchLinks(values.batch_file, files, parsed.options.links))
      return *refused;
  return parsed;
}

ParsedCommandLine parseArguments(const std::vector<std::string>& args, const DialogueEnvironment& environment,
                                 const ArgumentFiles& files) {
  ParsedValues given;  // the command line's own
  try {
    if (const std::optional<std::string> text = parseValues(args, given, files.help_columns)) {
      ParsedCommandLine shown;
      shown.action = ParsedCommandLine::Action::ShowText;
      shown.text = *text;
      return shown;
    }
  } catch (const CLI::ParseError& e) {
    return refusal(parseFailure(e));
  }
  if (given.values.no_config && !given.values.config.empty())
    return refusal(bilingual("--no-config 和 --config 不能同时使用", "--no-config and --config do not go together"));
  // The settings file's options first, so the command line's come last and win.
  std::vector<std::string> all;
  if (std::optional<ParsedCommandLine> refused = settingsArguments(given.values, files, all)) return *refused;
  all.insert(all.end(), args.begin(), args.end());
  ParsedValues parsed;
  try {
    parseValues(all, parsed);
  } catch (const CLI::ParseError& e) {
    return refusal(parseFailure(e));
  }
  if (!given.values.options.links.empty() || !given.values.batch_file.empty()) return linkRun(parsed.values, files);
  // No link: only --browser or the settings file's choice keep the questions. Any other option needs a link.
  if (optionsNeedingLinks(given) != 0) return refusal(bilingual("缺少参数", "missing argument") + ": links");
  return dialogue(parsed.values, environment);
}

}  // namespace

DialogueEnvironment dialogueEnvironment(const std::function<std::optional<std::string>(const std::string&)>& variable) {
  DialogueEnvironment environment;
  for (const OptionRow& row : optionTable())
    if (row.environment_value) environment.*row.environment_value = variable(row.environment);
  return environment;
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args, const DialogueEnvironment& environment,
                                   const ArgumentFiles& files) {
  // A text file dropped on the program: its path alone, no link and no option.
  if (args.size() == 1 && !args[0].empty() && args[0][0] != '-' && !looksLikeLink(args[0]) && files.is_file &&
      files.is_file(args[0])) {
    ParsedCommandLine parsed = parseArguments({"--batch-file", args[0]}, environment, files);
    parsed.pause_at_end = true;
    return parsed;
  }
  return parseArguments(args, environment, files);
}
