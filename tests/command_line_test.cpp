// command_line_test.cpp: the parsed command line: each option, the defaults, help, version and each refusal.
#include "app/command_line.h"
#include "app/help_format.h"
#include "common/proxy.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

namespace {

using Action = ParsedCommandLine::Action;

// "default", "all", "origin", or the selected episodes among 1..9 ("1 3 4 ", "" for none).
std::string episodesOf(const std::optional<EpisodeChoice>& choice) {
  if (!choice) return "default";
  if (choice->kind == EpisodeChoice::Kind::All) return "all";
  if (choice->kind == EpisodeChoice::Kind::CurrentPage) return "origin";
  std::string got;
  for (long long p = 1; p <= 9; ++p)
    if (choice->selection.contains(p)) got += std::to_string(p) + " ";
  return got;
}

}  // namespace

TEST(CommandLine, NoLinkKeepsTheDialogueWithTheBrowserNamed) {
  EXPECT_EQ(parseCommandLine({}).action, Action::Dialogue);
  const ParsedCommandLine named = parseCommandLine({"--browser", "/opt/edge/msedge"});
  EXPECT_EQ(named.action, Action::Dialogue);
  EXPECT_EQ(named.options.browser, "/opt/edge/msedge");
  const ParsedCommandLine with_link = parseCommandLine({"L", "--browser", "C:/Chrome/chrome.exe", "-j", "2"});
  EXPECT_EQ(with_link.action, Action::Links);
  EXPECT_EQ(with_link.options.browser, "C:/Chrome/chrome.exe");
  EXPECT_EQ(parseCommandLine({"L"}).options.browser, "");
}

TEST(CommandLine, OptionsAndDefaults) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> links;
    long long workers;
    VideoFormat format;
    std::string episodes;
    std::optional<Quality> quality;
    std::string output;
    LinkAction action = LinkAction::Download;
  };
  constexpr LinkAction List = LinkAction::ListText, Json = LinkAction::ListJson;
  constexpr VideoFormat Apart = VideoFormat::SeparateSubtitles, Merged = VideoFormat::MergedSubtitles;
  const Case cases[] = {
      {{"L"}, {"L"}, 5, Apart, "default", std::nullopt, ""},
      {{"L1", "L2", "L3"}, {"L1", "L2", "L3"}, 5, Apart, "default", std::nullopt, ""},
      {{"-j", "2", "L"}, {"L"}, 2, Apart, "default", std::nullopt, ""},
      {{"L", "--workers=12"}, {"L"}, 12, Apart, "default", std::nullopt, ""},
      {{"-f", "2", "L"}, {"L"}, 5, Merged, "default", std::nullopt, ""},
      {{"--format", "1", "L"}, {"L"}, 5, Apart, "default", std::nullopt, ""},
      {{"-e", "1,3-4", "L"}, {"L"}, 5, Apart, "1 3 4 ", std::nullopt, ""},
      {{"--episodes", "all", "L"}, {"L"}, 5, Apart, "all", std::nullopt, ""},
      {{"-e", "origin", "L"}, {"L"}, 5, Apart, "origin", std::nullopt, ""},
      {{"-e", "9-7", "L"}, {"L"}, 5, Apart, "", std::nullopt, ""},  // the syntax, selecting nothing
      {{"-q", "best", "L"}, {"L"}, 5, Apart, "default", std::nullopt, ""},
      {{"-q", "sd", "L"}, {"L"}, 5, Apart, "default", Quality::Sd, ""},
      {{"--quality", "hd", "L"}, {"L"}, 5, Apart, "default", Quality::Hd, ""},
      {{"-q", "shd", "L"}, {"L"}, 5, Apart, "default", Quality::Shd, ""},
      {{"-o", "下载/课程", "L"}, {"L"}, 5, Apart, "default", std::nullopt, "下载/课程"},
      {{"L1", "-e", "1,3-4", "-f", "1", "-q", "hd", "-j", "2", "-o", "out", "L2"}, {"L1", "L2"}, 2, Apart, "1 3 4 ",
       Quality::Hd, "out"},
      {{"--", "-L"}, {"-L"}, 5, Apart, "default", std::nullopt, ""},
      {{"--list", "L"}, {"L"}, 5, Apart, "default", std::nullopt, "", List},
      {{"L1", "-l", "-e", "2-3", "L2"}, {"L1", "L2"}, 5, Apart, "2 3 ", std::nullopt, "", List},
      {{"--json", "L"}, {"L"}, 5, Apart, "default", std::nullopt, "", Json},
      {{"L", "--json", "--episodes", "origin"}, {"L"}, 5, Apart, "origin", std::nullopt, "", Json},
      {{"--list", "--json", "L"}, {"L"}, 5, Apart, "default", std::nullopt, "", Json},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    const ParsedCommandLine parsed = parseCommandLine(c.args);
    ASSERT_EQ(parsed.action, Action::Links) << what << parsed.text;
    const CommandLineOptions& o = parsed.options;
    EXPECT_EQ(o.links, c.links) << what;
    EXPECT_EQ(o.workers, c.workers) << what;
    EXPECT_EQ(o.format, c.format) << what;
    EXPECT_EQ(episodesOf(o.episodes), c.episodes) << what;
    EXPECT_EQ(o.quality, c.quality) << what;
    EXPECT_EQ(o.output_folder, c.output) << what;
    EXPECT_EQ(o.action, c.action) << what;
  }
}

TEST(CommandLine, HelpAndVersion) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"L", "--help"}, {"-j", "2", "--help"}}) {
    const ParsedCommandLine parsed = parseCommandLine(args);
    EXPECT_EQ(parsed.action, Action::ShowText) << args[0];
    EXPECT_EQ(parsed.status, 0);
    for (const char* option : {"-j,--workers", "-f,--format", "-e,--episodes", "-q,--quality", "-o,--output",
                               "--browser", "-l,--list", "--json", "--limit-rate", "--progress", "--quiet", "-h,--help", "-V,--version", "示例 (examples)",
                               "-a,-i,--batch-file,--input-file", "--no-quiet", "--no-playlist", "--timeout", "--retries", "--retry-time", "--playlist", "--config", "--no-config", "coursedl.conf"})
      EXPECT_NE(parsed.text.find(option), std::string::npos) << option;
  }
  for (const char* name : {"--version", "-V"}) {
    const ParsedCommandLine version = parseCommandLine({name});
    EXPECT_EQ(version.action, Action::ShowText) << name;
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.text, "coursedl " + programVersion() + "\n");
  }
  EXPECT_EQ(programVersion().find_first_not_of("0123456789."), std::string::npos) << programVersion();
}

// --help at the terminal's width: every line of the options within it (the examples stay as they
// are, to be copied), the options in groups, the descriptions whole once the breaks are taken out.
TEST(CommandLine, WrappedByDisplayWidth) {
  const std::pair<std::pair<std::string, std::size_t>, std::vector<std::string>> cases[] = {
      {{"one two three", 7}, {"one two", "three"}},
      {{"一二三四五 six", 6}, {"一二三", "四五", "six"}},  // no blank in Chinese: cut at the width
      {{"  a  b ", 10}, {"a b"}},
      {{"", 10}, {}},
  };
  for (const auto& [given, lines] : cases) EXPECT_EQ(wrapToWidth(given.first, given.second), lines) << given.first;
}

TEST(CommandLine, SwitchesNamedAsTyped) {
  EXPECT_EQ(optionNamesForHelp("-l,--list,--no-list{false}"), "-l,--list,--no-list");
  EXPECT_EQ(optionNamesForHelp("--quiet,--no-quiet{false},--x{true}"), "--quiet,--no-quiet,--x");
  EXPECT_EQ(optionNamesForHelp("-o,--output"), "-o,--output");
  EXPECT_EQ(optionNamesForHelp("--odd{"), "--odd{");
}

TEST(CommandLine, HelpWrappedToTheTerminalInGroups) {
  for (std::size_t columns : {60u, 80u, 200u}) {
    ArgumentFiles files;
    files.help_columns = columns;
    const ParsedCommandLine parsed = parseCommandLine({"--help"}, {}, files);
    ASSERT_EQ(parsed.action, Action::ShowText);
    const std::string options = parsed.text.substr(0, parsed.text.find("示例 (examples)"));
    for (const std::string& line : splitAll(options, "\n")) EXPECT_LE(displayWidth(line), columns) << columns << ": " << line;
    EXPECT_EQ(options.find('{'), std::string::npos) << options;
    std::size_t at = 0;
    for (const char* group : {"输入 (input)", "选择 (choice)", "输出 (output)", "网络 (network)", "显示 (display)"}) {
      const std::size_t found = parsed.text.find(group, at);
      EXPECT_NE(found, std::string::npos) << group;
      if (found != std::string::npos) at = found;
    }
    std::string joined;
    for (const std::string& line : splitAll(options, "\n")) joined += " " + line;
    std::string squeezed;
    for (char c : joined)
      if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += c;
    EXPECT_NE(squeezed.find("每个文件失败后重试的次数上限 (most retries of a file after its first attempt), 0 不重试 (none); 默认 (default) "
                            "不限, 由 --retry-time 决定 (no cap: --retry-time decides)"),
              std::string::npos)
        << columns;
  }
}

TEST(CommandLine, BadOptionsAndValuesAreRefusedWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string named;  // in the message
  };
  const Case cases[] = {
      {{"--bogus", "L"}, "--bogus"},
      {{"-x", "L"}, "-x"},
      {{"-j", "0", "L"}, "--workers"},
      {{"-j", "-1", "L"}, "--workers"},
      {{"-j", "many", "L"}, "--workers"},
      {{"-j", "L"}, "--workers"},  // the link went to -j
      {{"-f", "3", "L"}, "--format"},
      {{"-f", "", "L"}, "--format"},
      {{"-q", "8k", "L"}, "--quality"},
      {{"-q", "HD", "L"}, "--quality"},
      {{"-q", "share", "L"}, "--quality"},
      {{"-e", "1,x", "L"}, "--episodes"},
      {{"-e", "", "L"}, "--episodes"},
      {{"-e", "ALL", "L"}, "--episodes"},
      {{"-e", "1,,2", "L"}, "--episodes"},
      {{"-o", "", "L"}, "--output"},
      {{"-j", "2"}, "links"},
      {{"--browser", "/b", "-j", "2"}, "links"},  // only --browser alone goes to the dialogue
      {{"--browser", "", "L"}, "--browser"},
      {{"L", "-q"}, "--quality"},
      {{"--list"}, "links"},
      {{"--browser", "/b", "--json"}, "links"},
      {{"--limit-rate", "fast", "L"}, "--limit-rate"},
      {{"--limit-rate", "2T", "L"}, "--limit-rate"},
      {{"--limit-rate", "2iB", "L"}, "--limit-rate"},
      {{"--limit-rate", "-1", "L"}, "--limit-rate"},
      {{"--limit-rate", "1.2.3K", "L"}, "--limit-rate"},
      {{"--limit-rate", "", "L"}, "--limit-rate"},
      {{"--limit-rate", "0.5", "L"}, "--limit-rate"},
      {{"--progress", "bar", "L"}, "--progress"},
      {{"--progress", "LINES", "L"}, "--progress"},
      {{"--quiet=maybe", "L"}, "--quiet"},
      {{"--json", "-e", "x", "L"}, "--episodes"},
      {{"--json=maybe", "L"}, "--json"},
      {{"--proxy", "ftp://p.example:21", "L"}, "--proxy"},
      {{"--proxy", "socks4://p.example:1080", "L"}, "--proxy"},
      {{"--proxy", "", "L"}, "--proxy"},
      {{"--proxy", "http://", "L"}, "--proxy"},
      {{"--proxy", "http://:secret@p.example:3128", "L"}, "--proxy"},
      {{"--proxy", "http://p.example:3128/path", "L"}, "--proxy"},
      {{"--proxy", "http://p.example:3128/?q=1", "L"}, "--proxy"},
      {{"--proxy", "http://p.example:99999", "L"}, "--proxy"},
      {{"--proxy", "http://p .example:3128", "L"}, "--proxy"},
      {{"L", "--proxy"}, "--proxy"},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    const ParsedCommandLine parsed = parseCommandLine(c.args);
    EXPECT_EQ(parsed.action, Action::Refuse) << what;
    EXPECT_EQ(parsed.status, 2) << what;
    EXPECT_EQ(parsed.text.rfind("错误: ", 0), 0u) << parsed.text;
    EXPECT_NE(parsed.text.find(c.named), std::string::npos) << what << parsed.text;
    // One screen: the error line and the usage line, not the whole help.
    EXPECT_EQ(std::count(parsed.text.begin(), parsed.text.end(), '\n'), 2) << what << parsed.text;
    const std::string usage_line = std::string(kUsageLine) + "\n";
    EXPECT_EQ(parsed.text.substr(parsed.text.find('\n') + 1), usage_line) << what << parsed.text;
    EXPECT_EQ(parsed.text.find("--workers N"), std::string::npos) << what << parsed.text;
  }
}

// CLI11's own failures come in our words, with its detail (the option, the argument) last.
TEST(CommandLine, TheParsersFailuresInOurWords) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus", "L"}, "无法识别的参数 (unexpected argument): --bogus"},
      {{"-j", "2"}, "缺少参数 (missing argument): links"},
      {{"L", "-q"}, "选项缺少值 (the option needs a value): --quality"},
      {{"--quiet=maybe", "L"}, "选项的值无法读取 (the option's value cannot be read): --quiet = maybe"},
      {{"-q", "8k", "L"}, "--quality: 不是 best、sd、hd 或 shd (not best, sd, hd or shd): \"8k\""},
      {{"--progress", "bar", "L"}, "--progress: 不是 auto 或 lines (not auto or lines): \"bar\""},
  };
  for (const auto& [args, detail] : cases) {
    const ParsedCommandLine parsed = parseCommandLine(args);
    EXPECT_EQ(parsed.text.substr(0, parsed.text.find('\n')), "错误: 命令行有误 (bad command line): " + detail) << args[0];
  }
}

TEST(CommandLine, RateLimitAndProgressOutput) {
  struct Case {
    std::vector<std::string> args;
    std::uint64_t rate;  // 0: no cap
    ProgressOutput progress;
  };
  constexpr ProgressOutput Auto = ProgressOutput::automatic, Lines = ProgressOutput::lines,
                           Quiet = ProgressOutput::quiet;
  const Case cases[] = {
      {{"L"}, 0, Auto},
      {{"--limit-rate", "2M", "L"}, 2 * 1024 * 1024, Auto},
      {{"--limit-rate=512K", "L"}, 512 * 1024, Auto},
      {{"--limit-rate", "1.5m", "L"}, 1536 * 1024, Auto},
      {{"--limit-rate", "100000", "L"}, 100000, Auto},
      {{"--limit-rate", "0", "L"}, 0, Auto},
      // Every unit is 1024-based, as wget's and aria2's are.
      {{"--limit-rate", "1G", "L"}, 1024ull * 1024 * 1024, Auto},
      {{"--limit-rate", "2MB", "L"}, 2 * 1024 * 1024, Auto},
      {{"--limit-rate", "3kb", "L"}, 3072, Auto},
      {{"--limit-rate", "2MiB", "L"}, 2 * 1024 * 1024, Auto},
      {{"--limit-rate", "500B", "L"}, 500, Auto},
      {{"--progress", "lines", "L"}, 0, Lines},
      {{"--progress=auto", "L"}, 0, Auto},
      {{"--quiet", "L"}, 0, Quiet},
      {{"--quiet", "--progress", "lines", "--limit-rate", "3k", "L"}, 3072, Quiet},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    const ParsedCommandLine parsed = parseCommandLine(c.args);
    ASSERT_EQ(parsed.action, Action::Links) << what << parsed.text;
    EXPECT_EQ(parsed.options.download.rate, c.rate) << what;
    EXPECT_EQ(parsed.options.progress, c.progress) << what;
  }
}

TEST(CommandLine, ProxyInTheOneFormTheDownloadsAndTheBrowserRead) {
  const struct {
    std::string given;
    ProxyAddress kept;
    std::string shown;  // as every message shows it
  } cases[] = {
      {"http://p.example:3128", {"http://p.example:3128"}, "http://p.example:3128"},
      {"HTTP://P.example:3128/", {"http://P.example:3128"}, "http://P.example:3128"},
      {"https://p.example", {"https://p.example:443"}, "https://p.example:443"},
      {"socks5://127.0.0.1:9050", {"socks5://127.0.0.1:9050"}, "socks5://127.0.0.1:9050"},
      {"socks5://p.example", {"socks5://p.example:1080"}, "socks5://p.example:1080"},
      // No scheme: http, as command-line downloaders take it.
      {"p.example:8080", {"http://p.example:8080"}, "http://p.example:8080"},
      {"socks5h://p.example", {"socks5h://p.example:1080"}, "socks5h://p.example:1080"},
      {"http://p.example", {"http://p.example:1080"}, "http://p.example:1080"},
      {"http://[::1]:3128", {"http://[::1]:3128"}, "http://[::1]:3128"},
      // A login: apart from the address, decoded, and never shown.
      {"socks5://me:secret@127.0.0.1:1080", {"socks5://127.0.0.1:1080", "me", "secret"}, "socks5://me:***@127.0.0.1:1080"},
      {"socks5h://me:secret@p.example", {"socks5h://p.example:1080", "me", "secret"}, "socks5h://me:***@p.example:1080"},
      {"http://me:secret@p.example:3128", {"http://p.example:3128", "me", "secret"}, "http://me:***@p.example:3128"},
      {"https://me:secret@p.example", {"https://p.example:443", "me", "secret"}, "https://me:***@p.example:443"},
      {"me:secret@p.example:8080", {"http://p.example:8080", "me", "secret"}, "http://me:***@p.example:8080"},
      {"socks5://%E7%94%A8%E6%88%B7:p%40ss%3Aw%2Fd@h:1", {"socks5://h:1", "用户", "p@ss:w/d"}, "socks5://用户:***@h:1"},
      {"http://me:@p.example:1", {"http://p.example:1", "me", ""}, "http://me:***@p.example:1"},
      {"http://me@p.example:1", {"http://p.example:1", "me", ""}, "http://me:***@p.example:1"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = parseCommandLine({"--proxy", c.given, "L"});
    ASSERT_EQ(parsed.action, Action::Links) << c.given << parsed.text;
    EXPECT_EQ(parsed.options.download.proxy, c.kept) << c.given;
    EXPECT_EQ(shownProxy(parsed.options.download.proxy), c.shown) << c.given;
  }
  // None given: the usual variables then serve.
  EXPECT_TRUE(parseCommandLine({"L"}).options.download.proxy.empty());
}

// A refused address is named without its password, however it is wrong.
TEST(CommandLine, ARefusedProxyIsNamedWithoutItsPassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"socks4://me:secret@p.example:1080", "\"socks4://me:***@p.example:1080\""},
      {"ftp://me:secret@p.example", "\"ftp://me:***@p.example\""},
      {"http://me:secret@p.example:3128/path", "\"http://me:***@p.example:3128/path\""},
      {"http://me:se@cret@p.example:99999", "\"http://me:***@p.example:99999\""},
      {"me:secret@", "\"me:***@\""},
      {"http://:secret@p.example", "\"http://:***@p.example\""},
      {"socks5://me:sec%00ret@p.example", "\"socks5://me:***@p.example\""},
      {"socks5://me:sec%0Aret@p.example", "\"socks5://me:***@p.example\""},
      {"socks5://me:" + std::string(256, 's') + "@p.example", "\"socks5://me:***@p.example\""},
  };
  for (const auto& [given, shown] : cases) {
    const ParsedCommandLine parsed = parseCommandLine({"--proxy", given, "L"});
    ASSERT_EQ(parsed.action, Action::Refuse) << given;
    EXPECT_NE(parsed.text.find(shown), std::string::npos) << parsed.text;
    EXPECT_EQ(parsed.text.find("sec"), std::string::npos) << parsed.text;
  }
}

TEST(CommandLine, ConnectionsAreAutoOrAFixedCountUpToSixteen) {
  const struct {
    const char* value;
    int connections;  // -1: refused
  } cases[] = {{"auto", 0}, {"1", 1}, {"16", 16}, {"0", -1}, {"17", -1}, {"-2", -1}, {"many", -1}, {"", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const ParsedCommandLine parsed = parseCommandLine({"L", "--connections", c.value});
    if (c.connections < 0) {
      EXPECT_EQ(parsed.action, Action::Refuse);
      EXPECT_NE(parsed.text.find("--connections"), std::string::npos) << parsed.text;
    } else {
      ASSERT_EQ(parsed.action, Action::Links) << parsed.text;
      EXPECT_EQ(parsed.options.download.connections, c.connections);
    }
  }
}

TEST(CommandLine, SubtitleNames) {
  EXPECT_EQ(parseCommandLine({"L"}).options.subtitle_names, SubtitleNames::classic);
  EXPECT_EQ(parseCommandLine({"L", "--subtitle-names", "player"}).options.subtitle_names, SubtitleNames::player);
  EXPECT_EQ(parseCommandLine({"L", "--subtitle-names=classic"}).options.subtitle_names, SubtitleNames::classic);
  const ParsedCommandLine bad = parseCommandLine({"L", "--subtitle-names", "vlc"});
  EXPECT_EQ(bad.action, Action::Refuse);
  EXPECT_NE(bad.text.find("--subtitle-names: 不是 classic 或 player (not classic or player): \"vlc\""), std::string::npos)
      << bad.text;
}

TEST(CommandLine, TimeoutAndRetries) {
  const struct {
    std::vector<std::string> args;
    long long page_load, stall;  // seconds; page_load -1: refused
    std::optional<int> attempts;
    long long retry_time;  // seconds
  } cases[] = {
      // The defaults: two minutes for a page, half a minute without a byte, faults waited out for
      // five minutes, however many attempts that takes.
      {{"L"}, 120, 30, std::nullopt, 300},
      {{"L", "--timeout", "3"}, 3, 3, std::nullopt, 300},
      {{"L", "--timeout=600", "--retries", "0"}, 600, 600, 1, 300},
      {{"L", "--retries", "9"}, 120, 30, 10, 300},
      {{"L", "--retry-time", "0"}, 120, 30, std::nullopt, 0},
      {{"L", "--retry-time", "3600", "--retries", "100"}, 120, 30, 101, 3600},
      {{"L", "--timeout", "0"}, -1, 0, 0, 0},
      {{"L", "--timeout", "1.5"}, -1, 0, 0, 0},
      {{"L", "--timeout", "86401"}, -1, 0, 0, 0},
      {{"L", "--retries", "-1"}, -1, 0, 0, 0},
      {{"L", "--retries", "few"}, -1, 0, 0, 0},
      {{"L", "--retry-time", "-1"}, -1, 0, 0, 0},
      {{"L", "--retry-time", "86401"}, -1, 0, 0, 0},
      {{"L", "--retry-time", "5m"}, -1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    const ParsedCommandLine parsed = parseCommandLine(c.args);
    if (c.page_load < 0) {
      EXPECT_EQ(parsed.action, Action::Refuse) << what;
      EXPECT_NE(parsed.text.find(c.args[1]), std::string::npos) << parsed.text;
      continue;
    }
    ASSERT_EQ(parsed.action, Action::Links) << what << parsed.text;
    EXPECT_EQ(parsed.options.page_load.count(), c.page_load) << what;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(parsed.options.download.stall).count(), c.stall) << what;
    EXPECT_EQ(parsed.options.download.retry.max_attempts, c.attempts) << what;
    EXPECT_EQ(parsed.options.download.retry.budget.count(), c.retry_time) << what;
  }
}

TEST(CommandLine, TheDialogueReadsRateAndProgressFromTheEnvironment) {
  const ParsedCommandLine plain = parseCommandLine({});
  EXPECT_EQ(plain.action, Action::Dialogue);
  EXPECT_EQ(plain.options.download.rate, 0u);
  EXPECT_EQ(plain.options.progress, ProgressOutput::automatic);

  EXPECT_EQ(plain.options.download.connections, 0) << "connections adapt unless told";

  const ParsedCommandLine set = parseCommandLine({}, DialogueEnvironment{"2M", "lines", "3"});
  EXPECT_EQ(set.action, Action::Dialogue);
  EXPECT_EQ(set.options.download.connections, 3);
  EXPECT_EQ(set.options.download.rate, 2u * 1024 * 1024);
  EXPECT_EQ(set.options.progress, ProgressOutput::lines);

  // Options are the command line's alone: links with the variables set take no cap from them.
  EXPECT_EQ(parseCommandLine({"L"}, DialogueEnvironment{"2M", "lines", "3"}).options.download.rate, 0u);

  for (const auto& [environment, named] :
       {std::pair{DialogueEnvironment{"2X", std::nullopt, std::nullopt}, "COURSEDL_LIMIT_RATE"},
        std::pair{DialogueEnvironment{std::nullopt, "bar", std::nullopt}, "COURSEDL_PROGRESS"},
        std::pair{DialogueEnvironment{std::nullopt, std::nullopt, "17"}, "COURSEDL_CONNECTIONS"}}) {
    const ParsedCommandLine bad = parseCommandLine({}, environment);
    EXPECT_EQ(bad.action, Action::Refuse);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.text.rfind(std::string("错误: 环境变量有误 (bad environment variable): ") + named, 0), 0u) << bad.text;
  }
}

namespace {

// Files as the command line would find them: a settings file by name ("" the usual one) and batch texts by path.
struct FakeFiles {
  std::map<std::string, std::string> texts;  // path -> text; the usual settings file is "usual.conf"
  std::vector<std::string> settings_asked;   // the names the settings were asked by

  ArgumentFiles files() {
    return {[this](const std::string& path) -> std::string {
              if (!texts.count(path)) throw std::runtime_error("无法读取链接文件 (cannot read the batch file): " + path);
              return texts.at(path);
            },
            [this](const std::string& named) -> std::optional<SettingsFile> {
              settings_asked.push_back(named);
              const std::string path = named.empty() ? "usual.conf" : named;
              if (!texts.count(path)) {
                if (named.empty()) return std::nullopt;
                throw SettingsFileError("无法读取设置文件 (cannot read the settings file): " + path);
              }
              return parseSettingsText(path, texts.at(path));
            },
            [this](const std::string& path) { return texts.count(path) > 0; }};
  }
};

}  // namespace

TEST(CommandLine, TheSettingsFileComesFirstAndTheCommandLineWins) {
  FakeFiles disk;
  disk.texts["usual.conf"] = "# mine\n-o D:\\课程 -e 1\n--limit-rate 2M\n-j 3\n";
  disk.texts["other.conf"] = "-o elsewhere\n";
  struct Case {
    std::vector<std::string> args;
    std::string output, episodes;
    long long workers;
    std::uint64_t rate;
  };
  const Case cases[] = {
      {{"L"}, "D:\\课程", "1 ", 3, 2 * 1024 * 1024},
      {{"L", "-o", "here", "-e", "2-3", "--limit-rate=0"}, "here", "2 3 ", 3, 0},
      {{"-j", "5", "L"}, "D:\\课程", "1 ", 5, 2 * 1024 * 1024},
      {{"L", "--no-config"}, "", "default", 5, 0},
      {{"--config", "other.conf", "L"}, "elsewhere", "default", 5, 0},
  };
  for (const Case& c : cases) {
    const ParsedCommandLine parsed = parseCommandLine(c.args, {}, disk.files());
    ASSERT_EQ(parsed.action, Action::Links) << c.args.back() << parsed.text;
    EXPECT_EQ(parsed.options.output_folder, c.output) << c.args.back();
    EXPECT_EQ(episodesOf(parsed.options.episodes), c.episodes) << c.args.back();
    EXPECT_EQ(parsed.options.workers, c.workers) << c.args.back();
    EXPECT_EQ(parsed.options.download.rate, c.rate) << c.args.back();
  }
  EXPECT_EQ(disk.settings_asked, (std::vector<std::string>{"", "", "", "other.conf"}));  // --no-config asks for none
}

// A switch the settings file sets, the command line undoes with its --no- form; -i and
// --input-file name -a, as in wget and aria2c.
TEST(CommandLine, SwitchesUndoneAndTheNamesOtherDownloadersUse) {
  FakeFiles disk;
  disk.texts["usual.conf"] = "--quiet --playlist\n--list\n";
  disk.texts["links.txt"] = "http://h.example/special/sp/a.html\n";
  const struct {
    std::vector<std::string> args;
    bool quiet, playlist, list;
  } cases[] = {
      {{"L"}, true, true, true},
      {{"L", "--no-quiet"}, false, true, true},
      {{"L", "--no-playlist", "--no-list"}, true, false, false},
      {{"--no-quiet", "--quiet", "L"}, true, true, true},  // the last one given wins
      {{"-i", "links.txt", "--no-list"}, true, true, false},
      {{"--input-file=links.txt", "--no-list"}, true, true, false},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    const ParsedCommandLine parsed = parseCommandLine(c.args, {}, disk.files());
    ASSERT_EQ(parsed.action, Action::Links) << what << parsed.text;
    EXPECT_EQ(parsed.options.progress == ProgressOutput::quiet, c.quiet) << what;
    EXPECT_EQ(parsed.options.playlist, c.playlist) << what;
    EXPECT_EQ(parsed.options.action == LinkAction::ListText, c.list) << what;
    if (std::find(c.args.begin(), c.args.end(), "L") == c.args.end()) {
      EXPECT_EQ(parsed.options.links, std::vector<std::string>{"http://h.example/special/sp/a.html"}) << what;
    }
  }
}

TEST(CommandLine, TheDialogueTakesFromTheSettingsWhatItDoesNotAsk) {
  FakeFiles disk;
  disk.texts["usual.conf"] =
      "-o 下载 --limit-rate 1M --proxy socks5://127.0.0.1:1080\n--progress lines --browser /opt/chrome --playlist\n-j 3 -f 2 -e 4 -q sd\n"
      "--connections 4\n";
  const ParsedCommandLine parsed = parseCommandLine({}, {}, disk.files());
  ASSERT_EQ(parsed.action, Action::Dialogue) << parsed.text;
  const CommandLineOptions& o = parsed.options;
  EXPECT_EQ(o.output_folder, "下载");
  EXPECT_EQ(o.download.rate, 1024u * 1024);
  EXPECT_EQ(o.download.proxy.address, "socks5://127.0.0.1:1080");
  EXPECT_EQ(o.progress, ProgressOutput::lines);
  EXPECT_EQ(o.browser, "/opt/chrome");
  EXPECT_TRUE(o.playlist);
  EXPECT_EQ(o.download.connections, 4);
  // The environment's variables over the file; --browser on the command line over both.
  const ParsedCommandLine env = parseCommandLine({"--browser", "/b"}, DialogueEnvironment{"0", "auto", "auto"}, disk.files());
  ASSERT_EQ(env.action, Action::Dialogue) << env.text;
  EXPECT_EQ(env.options.download.rate, 0u);
  EXPECT_EQ(env.options.progress, ProgressOutput::automatic);
  EXPECT_EQ(env.options.browser, "/b");
  EXPECT_EQ(env.options.download.connections, 0);
  EXPECT_EQ(parseCommandLine({"--config", "usual.conf"}, {}, disk.files()).action, Action::Dialogue);
}

TEST(CommandLine, ABadSettingsLineOrFileIsAUsageErrorNamingTheFileAndLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"-j 3\n--bogus\n", "usual.conf:2: 无法识别的参数 (unexpected argument): --bogus"},
      {"\n\n-j 0\n", "usual.conf:3: --workers: "},
      {"-o\n", "usual.conf:1: 选项缺少值 (the option needs a value): --output"},
      {"-o x http://link\n", "usual.conf:1: 不是选项 (not an option): http://link"},
      {"--config other.conf\n", "usual.conf:1: -a、--config 和 --no-config 只能在命令行上使用"},
      {"-a links.txt\n", "usual.conf:1: -a、--config 和 --no-config 只能在命令行上使用"},
      {"--help\n", "usual.conf:1: --help 和 --version 只能在命令行上使用"},
      {"-o \"D:\\课程\n", "usual.conf:1: 引号没有闭合 (a quote is left open)"},
  };
  for (const auto& [text, named] : cases) {
    FakeFiles disk;
    disk.texts["usual.conf"] = text;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"L"}, std::vector<std::string>{}}) {
      const ParsedCommandLine parsed = parseCommandLine(args, {}, disk.files());
      EXPECT_EQ(parsed.action, Action::Refuse) << text;
      EXPECT_EQ(parsed.status, 2) << text;
      EXPECT_EQ(parsed.text.rfind("错误: 设置文件有误 (bad settings file): " + named, 0), 0u) << parsed.text;
      EXPECT_EQ(parsed.text.substr(parsed.text.find('\n') + 1), std::string(kUsageLine) + "\n") << parsed.text;
    }
  }
  // A file named on the command line must be there; --no-config reads none, so a bad one is no matter.
  FakeFiles disk;
  disk.texts["usual.conf"] = "--bogus\n";
  const ParsedCommandLine missing = parseCommandLine({"L", "--config", "gone.conf"}, {}, disk.files());
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.text.find("无法读取设置文件 (cannot read the settings file): gone.conf"), std::string::npos) << missing.text;
  EXPECT_EQ(parseCommandLine({"L", "--no-config"}, {}, disk.files()).action, Action::Links);
}

TEST(CommandLine, ABatchFilesLinksFollowTheCommandLines) {
  FakeFiles disk;
  disk.texts["links.txt"] = "\xEF\xBB\xBF# course list\r\nB1\r\n\r\n  B2  \r\n";
  disk.texts["-"] = "S1\n";
  disk.texts["empty.txt"] = "# nothing yet\n\n";
  disk.texts["gbk.txt"] = "B1\n\xc0\xfa\xca\xb7\n";
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"-a", "links.txt"}, {"B1", "B2"}},
      {{"L1", "--batch-file", "links.txt", "L2", "-j", "2"}, {"L1", "L2", "B1", "B2"}},
      {{"-a", "-"}, {"S1"}},
      {{"--batch-file=links.txt", "--list"}, {"B1", "B2"}},
  };
  for (const auto& [args, links] : cases) {
    const ParsedCommandLine parsed = parseCommandLine(args, {}, disk.files());
    ASSERT_EQ(parsed.action, Action::Links) << args[0] << parsed.text;
    EXPECT_EQ(parsed.options.links, links) << args[0];
    EXPECT_FALSE(parsed.pause_at_end);
  }
  const std::pair<std::vector<std::string>, std::string> bad[] = {
      {{"-a", "empty.txt"}, "链接文件有误 (bad batch file): empty.txt: 没有链接 (no link in it)"},
      {{"L", "-a", "gone.txt"}, "链接文件有误 (bad batch file): 无法读取链接文件 (cannot read the batch file): gone.txt"},
      {{"-a", "gbk.txt"}, "链接文件有误 (bad batch file): gbk.txt:2: 链接不是 UTF-8 文本"},
      {{"-a", ""}, "--batch-file"},
  };
  for (const auto& [args, named] : bad) {
    const ParsedCommandLine parsed = parseCommandLine(args, {}, disk.files());
    EXPECT_EQ(parsed.status, 2) << args[1];
    EXPECT_NE(parsed.text.find(named), std::string::npos) << parsed.text;
    EXPECT_EQ(parsed.text.substr(parsed.text.find('\n') + 1), std::string(kUsageLine) + "\n") << parsed.text;
  }
}

TEST(CommandLine, AFileDroppedOnTheProgramIsABatchThatPausesAtTheEnd) {
  FakeFiles disk;
  disk.texts["C:\\Users\\用户\\课程 链接.txt"] = "B1\r\nB2\r\n";
  disk.texts["empty.txt"] = "";
  const ParsedCommandLine dropped = parseCommandLine({"C:\\Users\\用户\\课程 链接.txt"}, {}, disk.files());
  ASSERT_EQ(dropped.action, Action::Links) << dropped.text;
  EXPECT_EQ(dropped.options.links, (std::vector<std::string>{"B1", "B2"}));
  EXPECT_TRUE(dropped.pause_at_end);
  // Refused, it still pauses: the window must stay open to be read.
  const ParsedCommandLine empty = parseCommandLine({"empty.txt"}, {}, disk.files());
  EXPECT_EQ(empty.status, 2);
  EXPECT_TRUE(empty.pause_at_end);
  // A link, a missing file, an option or more than one argument are what they were.
  disk.texts["http://h/special/x.html"] = "";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"http://h/special/x.html"}, {"L"}, {"empty.txt", "L"}}) {
    const ParsedCommandLine parsed = parseCommandLine(args, {}, disk.files());
    EXPECT_EQ(parsed.action, Action::Links) << args[0];
    EXPECT_FALSE(parsed.pause_at_end) << args[0];
    EXPECT_EQ(parsed.options.links, args) << args[0];
  }
}

// CR, LF and NUL would end a request's header line and start another: refused where they are
// typed, naming the option or the settings file's line, never showing a header's value or a password.
TEST(CommandLine, LineBreaksInWhatGoesOnAHeaderLineAreRefused) {
  const std::string nul(1, '\0');
  struct Case {
    std::string option, value, named;
  };
  const Case cases[] = {
      {"--user-agent", "x\r\nContent-Length: 0\r\n\r\nGET /SECRET HTTP/1.1", "--user-agent"},
      {"--user-agent", "x\nSECRET", "--user-agent"},
      {"--user-agent", "x" + nul + "SECRET", "--user-agent"},
      {"--header", "Authorization: Bearer SECRET\r\nX-B: 1", "Authorization"},
      {"--header", "Authorization: SECRET\n", "Authorization"},
      {"--header", "Authorization: SECRET" + nul + "x", "Authorization"},
      {"--header", "X\r\nSECRET: 1", "--header"},
      {"--header", "X SECRET: 1", "--header"},
      {"--header", "Bearer SECRET", "--header"},
      {"--header", ": SECRET", "--header"},
      {"--proxy", "http://me:SECRET%0d%0aX:@127.0.0.1:3128", "--proxy"},
      {"--proxy", "http://me:SECRET%0a@127.0.0.1:3128", "--proxy"},
      {"--proxy", "http://me:SECRET%00@127.0.0.1:3128", "--proxy"},
      {"--proxy", "http://me%0d%0a:SECRET@127.0.0.1:3128", "--proxy"},
  };
  for (const Case& c : cases) {
    const ParsedCommandLine parsed = parseCommandLine({"L", c.option, c.value});
    EXPECT_EQ(parsed.action, Action::Refuse) << c.option << " " << c.value;
    EXPECT_EQ(parsed.status, 2) << c.value;
    EXPECT_NE(parsed.text.find(c.named), std::string::npos) << parsed.text;
    EXPECT_EQ(parsed.text.find("SECRET"), std::string::npos) << parsed.text;
    // The settings file's line says the same, with the file and the line.
    FakeFiles disk;
    std::string quoted = c.value;
    std::replace(quoted.begin(), quoted.end(), '\n', '\r');  // a line of its own would split the line
    disk.texts["usual.conf"] = "-j 2\n" + c.option + " '" + quoted + "'\n";
    const ParsedCommandLine from_file = parseCommandLine({"L"}, {}, disk.files());
    EXPECT_EQ(from_file.action, Action::Refuse) << c.value;
    EXPECT_EQ(from_file.status, 2) << c.value;
    EXPECT_NE(from_file.text.find("usual.conf:2: "), std::string::npos) << from_file.text;
    EXPECT_EQ(from_file.text.find("SECRET"), std::string::npos) << from_file.text;
  }
  // Every header given is sent, each on its own line.
  const ParsedCommandLine two = parseCommandLine({"--header", "X-A: 1", "--header", "X-B: 2", "L", "--header=X-C: 3"});
  ASSERT_EQ(two.action, Action::Links) << two.text;
  EXPECT_EQ(two.options.download.headers, (std::vector<std::string>{"X-A: 1", "X-B: 2", "X-C: 3"}));
  EXPECT_EQ(two.options.links, std::vector<std::string>{"L"});
}

// --no-config and --config together: which one was meant is unknown, so neither is guessed.
TEST(CommandLine, NoConfigWithAConfigFileIsRefused) {
  FakeFiles disk;
  disk.texts["other.conf"] = "-o elsewhere\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"L", "--no-config", "--config", "other.conf"},
                                               std::vector<std::string>{"--config", "other.conf", "--no-config"}}) {
    const ParsedCommandLine parsed = parseCommandLine(args, {}, disk.files());
    EXPECT_EQ(parsed.action, Action::Refuse);
    EXPECT_EQ(parsed.status, 2);
    EXPECT_NE(parsed.text.find("--no-config"), std::string::npos) << parsed.text;
    EXPECT_NE(parsed.text.find("--config"), std::string::npos) << parsed.text;
  }
  EXPECT_EQ(disk.settings_asked, std::vector<std::string>{});
}
