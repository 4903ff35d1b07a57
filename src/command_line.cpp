// command_line.cpp: the options, their checks and the usage text, with CLI11.
#include "command_line.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>

#include "batch_file.h"
#include "build_settings.h"
#include "replies.h"
#include "help_format.h"
#include "links.h"
#include "proxy.h"
#include "text.h"
#include "download/connection_controller.h"
#include "download/rate_limit.h"
#include "messages.h"
#include "platform/settings_place.h"

#ifndef COURSEDL_VERSION
#error "COURSEDL_VERSION comes from the CMake project version"
#endif

namespace {

// Two examples on the banner's own links, then what the program does without arguments.
std::string usageFooter() {
  // The host comes from the build, so the examples show the one this executable was compiled with.
  const std::string site = "http://" + siteHost();
  return "示例 (examples):\n"
         "  coursedl \"" + site + "/special/sp/singlevariablecalculus.html\" -e 1,3-4 -q hd -o downloads\n"
         "  coursedl \"" + site + "/newview/movie/free?pid=MF750DHJV&mid=MF751IN70\" \\\n"
         "           \"" + site + "/newview/movie/courseintro?newurl=%2Fspecial%2Fcuvocw%2Fputaojiuwenhua.html&1447983787771\" -j 2 -f 2\n"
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

// A value read once by parse into its place; what parse throws is CLI11's validation failure, so
// it ends as a usage error like any other bad value.
template <typename T, typename Parse>
std::function<void(const std::string&)> parsedInto(T& place, const std::string& option, Parse parse) {
  // The lambda runs later, inside app.parse, when parsedInto has returned. It therefore copies
  // option and parse but keeps place by reference, so place must outlive the parse; here it is
  // always a field of the ParsedValues handed to parseValues.
  return [&place, option, parse](const std::string& text) {
    try {
      place = parse(text);
    } catch (const std::exception& e) {
      throw CLI::ValidationError(option, e.what());
    }
  };
}

// Exactly 1 or 2: unlike the question, which takes any other reply as 2, a mistyped value is refused.
VideoFormat formatOption(const std::string& text) {
  if (text == "1") return VideoFormat::SeparateSubtitles;
  if (text == "2") return VideoFormat::MergedSubtitles;
  throw std::runtime_error(bilingual("不是 1 或 2", "not 1 or 2") + ": \"" + text + "\"");
}

// The dialogue's own episode syntax, with what it expects said first.
EpisodeChoice episodeOption(const std::string& text) {
  try {
    return parseEpisodeChoice(text);
  } catch (const std::exception& e) {
    // The parser's own message is kept after the colon, behind the list of what is allowed.
    throw std::runtime_error(bilingual("不是 all、origin 或集数列表", "not all, origin or an episode list") + ": " + e.what());
  }
}

// A check that the value parses, with what the parse says when it does not.
template <typename Parse>
CLI::Validator parses(Parse parse) {
  // CLI11 takes an empty string as a pass and any other as the failure text. The parsed value is
  // thrown away: the text stays in ParsedValues, and optionsOf parses it again afterwards.
  // --limit-rate and --progress work this way.
  return CLI::Validator(
      [parse](std::string& text) -> std::string {
        try {
          parse(text);
          return "";
        } catch (const std::exception& e) {
          return e.what();
        }
      },
      "");
}

// The match is exact, case included, so "Player" is refused. parsedInto turns the exception into a
// usage error.
SubtitleNames subtitleNamesOption(const std::string& text) {
  if (text == "classic") return SubtitleNames::classic;
  if (text == "player") return SubtitleNames::player;
  throw std::runtime_error(bilingual("不是 classic 或 player", "not classic or player") + ": \"" + text + "\"");
}

// Serves both --progress and the COURSEDL_PROGRESS variable. ProgressOutput::quiet cannot be named
// here; optionsOf sets it from --quiet.
ProgressOutput progressOutput(const std::string& text) {
  if (text == "auto") return ProgressOutput::automatic;
  if (text == "lines") return ProgressOutput::lines;
  throw std::runtime_error(bilingual("不是 auto 或 lines", "not auto or lines") + ": \"" + text + "\"");
}

// "auto" adapts to each host (0); N is a fixed total per host.
int connectionsOption(const std::string& text) {
  if (text == "auto") return 0;
  long long count = 0;
  try {
    count = parseWholeNumber(text);
  } catch (const std::exception&) {
    // In the result 0 means auto, so a typed 0 must not get through. Text that cannot be read
    // becomes the same 0, and the range test below refuses both with one message.
    count = 0;
  }
  if (count < 1 || count > kMostConnectionsPerHost)
    throw std::runtime_error(bilingual("不是 auto 或 1 到 16 的整数", "not auto or a whole number from 1 to 16") + ": \"" +
                             text + "\"");
  return static_cast<int>(count);
}

// Seconds, as wget's and curl's timeouts: a whole number, from one second to a day.
std::chrono::seconds timeoutOption(const std::string& text) {
  long long seconds = 0;
  try {
    seconds = parseWholeNumber(text);
  } catch (const std::exception&) {
    // Text that cannot be read becomes 0, which is out of range, so it gets the same message as
    // "0" or "86401".
    seconds = 0;
  }
  if (seconds < 1 || seconds > 86400)
    throw std::runtime_error(bilingual("不是 1 到 86400 的秒数", "not a whole number of seconds from 1 to 86400") + ": \"" +
                             text + "\"");
  return std::chrono::seconds(seconds);
}

// Retries after the first attempt, as curl's --retry counts them.
int retriesOption(const std::string& text) {
  // Here -1 marks text that could not be read, because 0 is a valid value: no retries.
  long long retries = -1;
  try {
    retries = parseWholeNumber(text);
  } catch (const std::exception&) {
    retries = -1;
  }
  if (retries < 0 || retries > 100)
    throw std::runtime_error(bilingual("不是 0 到 100 的整数", "not a whole number from 0 to 100") + ": \"" + text + "\"");
  return static_cast<int>(retries);
}

// Looks at the link's bytes only, not at whether it is a link at all. parseArguments makes the
// same test for links from a batch file, which do not pass through CLI11.
CLI::Validator utf8Link() {
  return CLI::Validator([](std::string& text) -> std::string { return isUtf8(text) ? "" : kLinkNotUtf8; }, "");
}

// An empty folder name is refused and not taken as the working folder, which is what leaving
// --output out means.
CLI::Validator folderName() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (text.empty()) return bilingual("文件夹名不能为空", "empty folder name");
        return isUtf8(text) ? "" : bilingual("文件夹名不是 UTF-8 文本", "the folder name is not UTF-8 text");
      },
      "");
}

// The quality --quality names, already checked by its validator; "best" names none (the highest offered).
std::optional<Quality> namedQuality(const std::string& name) {
  if (name == "best") return std::nullopt;
  // Quality::Share is passed over even when its name matches, so the command line cannot choose
  // it.
  for (const QualityInfo& info : kQualities)
    if (name == info.name && info.quality != Quality::Share) return info.quality;
  // Reached only when the names allowed in parseValues and those in kQualities disagree, so a new
  // quality name must go into both. A std::logic_error is no CLI::ParseError and is not reported
  // as a usage error.
  throw std::logic_error("--quality let \"" + name + "\" through");
}

// One of the names, as typed; the option's own words when it is not.
CLI::Validator oneOf(std::vector<std::string> names, const std::string& chinese, const std::string& english) {
  // Built once and copied into the lambda, since chinese and english are references that may not
  // outlast this call.
  const std::string refusal = bilingual("不是 " + chinese, "not " + english);
  return CLI::Validator(
      [names, refusal](std::string& text) -> std::string {
        if (std::find(names.begin(), names.end(), text) != names.end()) return "";
        return refusal + ": \"" + text + "\"";
      },
      "");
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
      // The singular wording is tried first, then the plural; if neither fits, detail is the whole
      // message.
      const std::string one = without("The following argument was not expected: ", "");
      const std::string detail = one != what ? one : without("The following arguments were not expected: ", "");
      return bilingual("无法识别的参数", "unexpected argument") + ": " + detail;
    }
    case CLI::ExitCodes::RequiredError:
      return bilingual("缺少参数", "missing argument") + ": " + without("", " is required");
    case CLI::ExitCodes::ArgumentMismatch: {
      // "--quality: 1 required best|sd|hd|shd missing": the option came last, with no value.
      const std::string missing = without("", " missing");
      // In the example missing is "--quality: 1 required best|sd|hd|shd", and the part before its
      // first ": " is "--quality". A message of another form is reported below as a wrong number
      // of values, in full.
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
  // Status 2 is the one the usage footer gives for a bad option or value. usageError starts from
  // this result and replaces its text.
  ParsedCommandLine parsed;
  parsed.action = ParsedCommandLine::Action::Refuse;
  parsed.text = errorLine(bilingual("命令行有误", "bad command line") + ": " + what) + kUsageLine + "\n";
  parsed.status = 2;
  return parsed;
}

}  // namespace

// Has no newline of its own; refusal and usageError put it under their error line and add one.
const char* const kUsageLine = "用法 (usage): coursedl [选项] 链接... ; coursedl --help 查看全部选项 (see --help)";

std::string programVersion() { return COURSEDL_VERSION; }

namespace {

// What one parse of arguments gives, before it becomes the options.
struct ParsedValues {
  // Many options are written straight into this member. The fields after it hold what needs
  // another step: texts and flags that optionsOf turns into settings, and file names that
  // parseArguments acts on.
  CommandLineOptions options;
  std::string quality = "best", limit_rate = "0", progress = "auto";
  bool list = false, json = false, quiet = false;
  std::string batch_file, config;
  bool no_config = false;
  std::size_t given = 0;  // options given other than --browser, --config and --no-config
};

// Parses args into values; the text of --help or --version when one was given. Throws
// CLI::ParseError for a bad option or value.
std::optional<std::string> parseValues(const std::vector<std::string>& args, ParsedValues& values,
                                       std::size_t help_columns = 80) {
  CommandLineOptions& options = values.options;
  // The options below are bound by reference to values, so app is built afresh for each parse and
  // lives only in this call. The same set serves the command line alone, each settings line alone
  // and the two joined, so an option added here is known to all three.
  CLI::App app("下载公开课的视频和字幕\n(downloads the videos and subtitles of open courses)", "coursedl");
  app.formatter(std::make_shared<HelpFormatter>(help_columns));
  // An option given twice takes its last value: the command line's, after the settings file's.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_help_flag("-h,--help", "显示本说明 (show this help)");
  app.set_version_flag("-V,--version", "coursedl " + programVersion(), "显示版本 (show the version)");
  // TakeAll sets aside the TakeLast default, under which only the last link would be kept.
  app.add_option("links", options.links, "课程链接或视频页面链接 (course or video page links), 依次下载 (in turn)")
      ->type_name("LINK")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(utf8Link());
  // Only the name is stored here; parseArguments reads the file once the parse has succeeded.
  app.add_option("-a,-i,--batch-file,--input-file", values.batch_file,
                 "从文件读取链接 (read links from FILE), 每行一个 (one a line), # 开头为注释 (# starts a comment); "
                 "- 为标准输入 (- is standard input); 在命令行的链接之后下载 (after the command line's links)")
      ->type_name("FILE")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string { return text.empty() ? bilingual("文件名不能为空", "empty file name") : ""; },
          ""));
  app.add_option_function<std::string>("-j,--workers", parsedInto(options.workers, "--workers", parseWorkerCount),
                                       "同时下载的视频数 (videos at once), 默认 (default) 5")
      ->type_name("N");
  app.add_option_function<std::string>("-f,--format", parsedInto(options.format, "--format", formatOption),
                                       "1: 字幕与影片分开 (subtitles apart), 2: 已合成字幕的标清影片 (merged subtitles, "
                                       "standard definition); 默认 (default) 1")
      ->type_name("1|2");
  app.add_option_function<std::string>("-e,--episodes", parsedInto(options.episodes, "--episodes", episodeOption),
                 "all、origin (当前页面 the page's own video) 或 (or) 1,3-9,12-15; 默认 (default): 课程 all (a "
                 "course), 视频页面 origin (a video page)")
      ->type_name("EPISODES");
  app.add_option("-q,--quality", values.quality,
                 "格式 1 的画质 (quality for format 1): best 最高画质 (the highest offered), sd 标清, hd 高清, shd 超清; "
                 "默认 (default) best")
      ->type_name("best|sd|hd|shd")
      ->check(oneOf({"best", "sd", "hd", "shd"}, "best、sd、hd 或 shd", "best, sd, hd or shd"));
  app.add_option("-o,--output", options.output_folder,
                 "保存到这个文件夹 (save into this folder), 没有则创建 (created when missing); 默认当前文件夹 "
                 "(default: the working folder)")
      ->type_name("DIR")
      ->check(folderName());
  // The pointer is kept so that the count at the end can leave this option out: --browser alone
  // must still lead to the questions.
  const CLI::Option* browser_option = app.add_option("--browser", options.browser,
                 "用这个浏览器 (use this browser): Chrome、Chromium 或 Edge 的可执行文件 (their executable); 默认 "
                 "(default): 环境变量 COURSEDL_BROWSER, 否则自动查找 (else the usual places)")
      ->type_name("PATH")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string { return text.empty() ? "浏览器路径不能为空 (empty browser path)" : ""; },
          ""));
  // The ! makes --no-list set the flag to false. As the last one given wins, --no-list on the
  // command line undoes a --list in the settings file.
  app.add_flag("-l,--list,!--no-list", values.list,
               "只列出各集的标题、画质和字幕，不下载 (list each episode's title, qualities and subtitles; download "
               "nothing)");
  app.add_flag("--json,!--no-json", values.json,
               "同 --list，每个链接一个 JSON 文档 (as --list, one JSON document per link on standard output)");
  // The rate is checked here but kept as text. optionsOf reads it, so the default goes the same
  // way as a typed value.
  app.add_option("--limit-rate", values.limit_rate,
                 "整个运行的下载速度上限 (cap on the whole run's download speed), 每秒字节数 (bytes per second), "
                 "K、M、G (或 KB、MB、GB) 均按 1024 进制 (all 1024-based), 如 (e.g.) 2M; 默认不限 (default: no cap)")
      ->type_name("RATE")
      ->check(parses(parseRate));
  app.add_option_function<std::string>(
         "--connections", parsedInto(options.download.connections, "--connections", connectionsOption),
         "每个视频服务器的连接数 (connections per media server): auto 先每个文件一个 (one per file at first), "
         "在服务器限制每个连接的速度时逐步增加 (more while each one added raises the speed, as on servers that cap "
         "each connection), 最多 16 (up to 16); 服务器拒绝时退回到可用的数目 (back to what worked when the "
         "server refuses one); N: 每个服务器固定共 N 个 (a fixed total per server), 1 即每个文件一个 (1: one per "
         "file); --limit-rate 仍限制全部连接 (still caps them all); 默认 (default) auto")
      ->type_name("auto|N");
  // One value sets two limits: --timeout 60 makes both the wait for a page and the wait for silent
  // downloads 60 seconds, while without the option each keeps its own default. parsedInto fills a
  // single place, so the lambda turns the exception into a ValidationError itself.
  app.add_option_function<std::string>(
         "--timeout",
         [&options](const std::string& text) {
           try {
             options.page_load = timeoutOption(text);
             options.download.stall = options.page_load;
           } catch (const std::exception& e) {
             throw CLI::ValidationError("--timeout", e.what());
           }
         },
         "等待的秒数上限 (seconds to wait): 网页加载 (for a page to load, default 120), 下载时收不到数据 (for a "
         "transfer that receives nothing, default 30)")
      ->type_name("SECONDS");
  app.add_option_function<std::string>(
         "--retries",
         [&options](const std::string& text) {
           try {
             // max_attempts counts the first attempt too: --retries 0 gives 1 and --retries 4
             // gives 5.
             options.download.retry.max_attempts = retriesOption(text) + 1;
           } catch (const std::exception& e) {
             throw CLI::ValidationError("--retries", e.what());
           }
         },
         "每个文件失败后重试的次数 (retries of a file after its first attempt), 0 不重试 (none); 默认 (default) 4")
      ->type_name("N");
  app.add_option_function<std::string>(
         "--subtitle-names", parsedInto(options.subtitle_names, "--subtitle-names", subtitleNamesOption),
         "字幕文件的名字 (how subtitle files are named): classic 为 <标题> - <字幕名>字幕.srt (as ever); player 为 "
         "<视频文件名>.<语言>.srt, 如 (e.g.) X - 标清.zh.srt, 播放器会自动加载 (players load it with the video); "
         "默认 (default) classic")
      ->type_name("classic|player");
  // Only an empty name is refused here; whether the file exists is asked in parseArguments,
  // through files.is_file.
  app.add_option("--cookies", options.download.cookie_file,
                 "浏览器扩展导出的 cookies.txt (the Netscape cookies.txt that browser extensions export): "
                 "用于网页和下载 (sent with the pages and the downloads)")
      ->type_name("FILE")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string { return text.empty() ? bilingual("文件名不能为空", "empty file name") : ""; },
          ""));
  // With TakeAll the headers of the settings file and of the command line are kept side by side,
  // where other options would replace the earlier value.
  app.add_option("--header", options.download.headers,
                 "下载时多发的请求头 (a header sent with the downloads), 如 (e.g.) 'Authorization: Bearer x'; 可多次 "
                 "(may be repeated)")
      ->type_name("'NAME: VALUE'")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // 'Authorization: Bearer x' passes, with its colon at 13 and no space before it.
            // Refused are a text without a colon, an empty name, a name with a space in it, and a
            // line break, which would end the header early.
            const std::size_t colon = text.find(':');
            if (colon == 0 || colon == std::string::npos || text.find_first_of("\r\n") != std::string::npos ||
                text.substr(0, colon).find(' ') != std::string::npos)
              return bilingual("不是 '名字: 值'", "not 'Name: value'") + ": \"" + text + "\"";
            return "";
          },
          ""));
  app.add_option("--user-agent", options.download.user_agent,
                 "下载时的 User-Agent (the user agent of the downloads); 默认与浏览器相同 (default: the browser's own)")
      ->type_name("TEXT");
  app.add_option("--progress", values.progress,
                 "auto: 终端上原地刷新的进度 (a live readout on a terminal), 其他情况逐行 (lines elsewhere); lines: "
                 "每个文件每两秒一行 (a line per file every two seconds); 默认 (default) auto")
      ->type_name("auto|lines")
      ->check(parses(progressOutput));
  app.add_option_function<std::string>("--proxy", parsedInto(options.download.proxy, "--proxy", parseProxyAddress),
                                       "网页和下载都经过这个代理 (send the pages and the downloads through this proxy): "
                                       "http://、https:// 或 (or) socks5://主机:端口 (host:port); 默认 (default): "
                                       "环境变量 (the variables) http_proxy, https_proxy, all_proxy, no_proxy")
      ->type_name("URL");
  // Kept apart from --progress, so that optionsOf can let it win over whatever --progress says.
  app.add_flag("--quiet,!--no-quiet", values.quiet,
               "只显示错误和最后一行 (print only errors and the closing line); --no-quiet 取消设置文件里的 (undoes the "
               "settings file's)");
  app.add_flag("--playlist,!--no-playlist", options.playlist,
               "在课程文件夹里写播放列表 <课程>.m3u8 (write the playlist <course>.m3u8 in the course folder): "
               "已下载的各集按顺序 (the episodes saved, in order); --no-playlist 取消 (undoes it)");
  // The settings file has to be chosen before its options can be joined to the others, so
  // parseArguments takes this value from its first parse, that of the command line alone.
  const CLI::Option* config_option =
      app.add_option("--config", values.config,
                     std::string("读取这个设置文件 (read this settings file), 而不是 (instead of) ") + kSettingsPlaceText)
          ->type_name("FILE")
          ->check(CLI::Validator(
              [](std::string& text) -> std::string { return text.empty() ? bilingual("文件名不能为空", "empty file name") : ""; },
              ""));
  const CLI::Option* no_config_option = app.add_flag("--no-config", values.no_config, "不读取设置文件 (read no settings file)");
  app.footer(usageFooter());
  // The help in groups, in the order a reader looks for them.
  const std::pair<const char*, std::vector<std::string>> groups[] = {
      {"输入 (input)", {"--batch-file", "--config", "--no-config", "--browser"}},
      {"选择 (choice)", {"--workers", "--episodes", "--quality", "--format", "--list", "--json"}},
      {"输出 (output)", {"--output", "--subtitle-names", "--playlist"}},
      {"网络 (network)", {"--connections", "--limit-rate", "--proxy", "--timeout", "--retries", "--cookies",
                           "--header", "--user-agent"}},
      {"显示 (display)", {"--progress", "--quiet"}},
  };
  // check_name accepts any of an option's names, so the table needs just one for each. An option
  // that is not in the table, as --help and the links are not, stays in CLI11's default group.
  for (CLI::Option* option : app.get_options())
    for (const auto& [group, names] : groups)
      if (std::any_of(names.begin(), names.end(), [option](const std::string& n) { return option->check_name(n); }))
        option->group(group);

  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    // CLI::Success is itself a CLI::ParseError. Catching it alone handles help and version here
    // and lets the real errors go on to the caller.
    app.parse(reversed);
  } catch (const CLI::Success& e) {  // --help, --version
    std::ostringstream out, err;
    // app.exit does not end the process: it writes the text to the streams and returns a code,
    // which is not needed here.
    app.exit(e, out, err);
    return out.str();
  }
  // parseArguments only asks whether this sum is 0: "coursedl -q hd" gives 1, "coursedl --browser
  // PATH" gives 0. Links are left out because they are tested on their own.
  for (const CLI::Option* option : app.get_options())
    if (option != browser_option && option != config_option && option != no_config_option && option->get_name() != "links")
      values.given += option->count();
  return std::nullopt;
}

// The options the values name, their texts read into their kinds.
CommandLineOptions optionsOf(const ParsedValues& values) {
  // To be called after parseValues has returned without a text: its checks have then passed the
  // rate, the progress and the quality, so reading them again here does not fail.
  CommandLineOptions options = values.options;
  if (values.list) options.action = LinkAction::ListText;
  if (values.json) options.action = LinkAction::ListJson;  // the machine form wins when both are given
  options.download.rate = parseRate(values.limit_rate);
  // --quiet together with --progress lines gives quiet; the progress text is then not read.
  options.progress = values.quiet ? ProgressOutput::quiet : progressOutput(values.progress);
  options.quality = namedQuality(values.quality);
  return options;
}

// What a settings line must not hold, in words; "" when it is fine.
std::string settingsLineFault(const std::vector<std::string>& args) {
  // The line is parsed by itself and its values are dropped. This ties a fault to one line, and an
  // option left without its value at the end of a line is refused instead of taking the first word
  // of the next line.
  ParsedValues values;
  try {
    if (parseValues(args, values))
      return bilingual("--help 和 --version 只能在命令行上使用", "--help and --version belong on the command line");
  } catch (const CLI::ParseError& e) {
    return parseFailure(e);
  }
  // CLI11 takes a word that belongs to no option as a link, so a stray word on a settings line
  // shows up here.
  if (!values.options.links.empty())
    return bilingual("不是选项", "not an option") + ": " + values.options.links.front();
  // By the time a settings line is read, the settings file has been chosen, so --config or
  // --no-config in it would come too late to matter.
  if (!values.batch_file.empty() || !values.config.empty() || values.no_config)
    return bilingual("-a、--config 和 --no-config 只能在命令行上使用", "-a, --config and --no-config belong on the command line");
  return "";
}

// A usage error of our own words: one error line and the usage line.
ParsedCommandLine usageError(const std::string& what) {
  // refusal supplies the action and the status. Its text is replaced to drop the "bad command
  // line" heading, since callers name the faulty file themselves.
  ParsedCommandLine parsed = refusal(what);
  parsed.text = errorLine(what) + kUsageLine + "\n";
  return parsed;
}

// A test of form only: links.txt has no "://", a full web address does. It keeps parseCommandLine
// from looking for a link on the disk.
bool looksLikeLink(const std::string& arg) { return arg.find("://") != std::string::npos; }

ParsedCommandLine parseArguments(const std::vector<std::string>& args, const DialogueEnvironment& environment,
                                 const ArgumentFiles& files) {
  ParsedCommandLine parsed;
  ParsedValues given;  // the command line's own
  try {
    // The first parse sees the command line alone. It answers --help before a settings file is
    // opened, finds --config and --no-config, and shows later whether the links and options were
    // typed by the user.
    if (const std::optional<std::string> text = parseValues(args, given, files.help_columns)) {
      parsed.action = ParsedCommandLine::Action::ShowText;
      parsed.text = *text;
      return parsed;
    }
  } catch (const CLI::ParseError& e) {
    return refusal(parseFailure(e));
  }

  // The settings file's options first, so the command line's come last and win.
  std::vector<std::string> all;
  // files.settings may be unset, and then no settings are read. It may also return nothing, which
  // leaves the loop below without lines.
  if (!given.no_config && files.settings) {
    std::optional<SettingsFile> settings;
    try {
      settings = files.settings(given.config);
    } catch (const std::exception& e) {
      return usageError(bilingual("设置文件有误", "bad settings file") + ": " + e.what());
    }
    // The conditional makes a copy of the lines, a temporary that the loop keeps alive until it
    // ends.
    for (const SettingsLine& line : settings ? settings->lines : std::vector<SettingsLine>{}) {
      const std::string fault = settingsLineFault(line.args);
      if (!fault.empty())
        return usageError(bilingual("设置文件有误", "bad settings file") + ": " + settingsPlace(settings->path, line.number, fault));
      all.insert(all.end(), line.args.begin(), line.args.end());
    }
  }
  // With -j 3 in the settings file and -j 2 typed, all holds -j 3 -j 2, and TakeLast leaves 2.
  all.insert(all.end(), args.begin(), args.end());
  ParsedValues values;
  try {
    // The returned text is ignored: the first parse has already answered --help and --version, and
    // settingsLineFault refuses them in the settings file.
    parseValues(all, values);
  } catch (const CLI::ParseError& e) {
    return refusal(parseFailure(e));
  }

  CommandLineOptions& options = parsed.options;
  // This looks at given, not at values. "coursedl -q hd" is refused for want of a link, while -q
  // hd in the settings file still leads to the questions.
  if (given.options.links.empty() && given.batch_file.empty()) {
    // Only --browser or the settings file's choice: the questions. Any other option needs a link.
    if (given.given != 0) return refusal(bilingual("缺少参数", "missing argument") + ": links");
    // The dialogue takes every option it does not ask from here (the settings file's, --browser's):
    // whatever joins CommandLineOptions.download (a connection count, say) reaches it as the rate
    // limit, the proxy and the connections do. The environment's variables win over the settings file.
    parsed.action = ParsedCommandLine::Action::Dialogue;
    options = optionsOf(values);
    // Names the variable being read, so the message can say which one was wrong; it has to change
    // before each read. In this function the variables count only for the questions, not when
    // links were given.
    const char* variable = "COURSEDL_LIMIT_RATE";
    try {
      if (environment.limit_rate) options.download.rate = parseRate(*environment.limit_rate);
      variable = "COURSEDL_CONNECTIONS";
      if (environment.connections) options.download.connections = connectionsOption(*environment.connections);
      variable = "COURSEDL_PROGRESS";
      if (environment.progress) options.progress = progressOutput(*environment.progress);
    } catch (const std::exception& e) {
      // Takes back the Dialogue action set above. options keeps whatever was read before the
      // failure, so the caller must go by the action.
      parsed.action = ParsedCommandLine::Action::Refuse;
      parsed.text = errorLine(bilingual("环境变量有误", "bad environment variable") + ": " + variable + ": " + e.what());
      parsed.status = 2;
    }
    return parsed;
  }

  parsed.action = ParsedCommandLine::Action::Links;
  options = optionsOf(values);
  // Said now, before any browser: libcurl would take a missing cookies file as an empty one.
  if (!options.download.cookie_file.empty() && files.is_file && !files.is_file(options.download.cookie_file))
    return usageError(bilingual("找不到 cookies 文件", "no such cookies file") + ": " + options.download.cookie_file);
  if (!values.batch_file.empty()) {
    // The command line's links first, then the file's.
    const std::string& path = values.batch_file;
    // For messages only: the reader gets path itself, so "-" reaches batch_text unchanged.
    const std::string shown = path == "-" ? bilingual("标准输入", "standard input") : path;
    const std::string bad = bilingual("链接文件有误", "bad batch file") + ": ";
    std::string text;
    try {
      // Thrown inside the try so that an unset reader ends in the same usage error as a failed
      // read.
      if (!files.batch_text) throw std::runtime_error(bilingual("无法读取链接文件", "cannot read the batch file"));
      text = files.batch_text(path);
    } catch (const std::exception& e) {
      return usageError(bad + e.what());
    }
    // numbers[i] is the line on which links[i] stood. Comment lines make the two differ, and the
    // message about a bad link needs the line.
    std::vector<int> numbers;
    const std::vector<std::string> links = batchLinks(text, &numbers);
    if (links.empty()) return usageError(bad + shown + ": " + bilingual("没有链接", "no link in it"));
    for (std::size_t i = 0; i < links.size(); ++i)
      if (!isUtf8(links[i])) return usageError(bad + settingsPlace(shown, numbers[i], kLinkNotUtf8));
    options.links.insert(options.links.end(), links.begin(), links.end());
  }
  return parsed;
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args, const DialogueEnvironment& environment,
                                   const ArgumentFiles& files) {
  // A text file dropped on the program: its path alone, no link and no option.
  if (args.size() == 1 && !args[0].empty() && args[0][0] != '-' && !looksLikeLink(args[0]) && files.is_file &&
      files.is_file(args[0])) {
    // Rewritten as --batch-file, the path goes through the same settings, checks and messages as a
    // typed one. pause_at_end is set whatever comes back, a refusal included. A single word that
    // is not an existing file goes on below as an ordinary argument.
    ParsedCommandLine parsed = parseArguments({"--batch-file", args[0]}, environment, files);
    parsed.pause_at_end = true;
    return parsed;
  }
  return parseArguments(args, environment, files);
}
