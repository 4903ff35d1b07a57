// command_line_test.cpp: the parsed command line: each option, the defaults, help, version and each refusal.
#include "command_line.h"

#include <gtest/gtest.h>

#include <algorithm>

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
                               "--browser", "-l,--list", "--json", "--limit-rate", "--progress", "--quiet", "-h,--help", "--version", "示例 (examples)"})
      EXPECT_NE(parsed.text.find(option), std::string::npos) << option;
  }
  const ParsedCommandLine version = parseCommandLine({"--version"});
  EXPECT_EQ(version.action, Action::ShowText);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.text, "coursedl " + programVersion() + "\n");
  EXPECT_EQ(programVersion().find_first_not_of("0123456789."), std::string::npos) << programVersion();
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
      {{"--limit-rate", "2G", "L"}, "--limit-rate"},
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
      {{"--proxy", "http://user:secret@p.example:3128", "L"}, "--proxy"},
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
    const auto& limiter = parsed.options.download.rate_limit;
    EXPECT_EQ(limiter ? limiter->bytesPerSecond() : 0, c.rate) << what;
    EXPECT_EQ(parsed.options.progress, c.progress) << what;
  }
}

TEST(CommandLine, ProxyInTheOneFormTheDownloadsAndTheBrowserRead) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://p.example:3128", "http://p.example:3128"},
      {"HTTP://P.example:3128/", "http://P.example:3128"},
      {"https://p.example", "https://p.example:443"},
      {"socks5://127.0.0.1:9050", "socks5://127.0.0.1:9050"},
      {"socks5://p.example", "socks5://p.example:1080"},
      {"p.example:8080", "http://p.example:8080"},  // no scheme: http, as command-line downloaders take it
      {"http://p.example", "http://p.example:1080"},
      {"http://[::1]:3128", "http://[::1]:3128"},
  };
  for (const auto& [given, kept] : cases) {
    const ParsedCommandLine parsed = parseCommandLine({"--proxy", given, "L"});
    ASSERT_EQ(parsed.action, Action::Links) << given << parsed.text;
    EXPECT_EQ(parsed.options.download.proxy, kept) << given;
  }
  // None given: "", the usual variables then serve.
  EXPECT_EQ(parseCommandLine({"L"}).options.download.proxy, "");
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

TEST(CommandLine, TheDialogueReadsRateAndProgressFromTheEnvironment) {
  const ParsedCommandLine plain = parseCommandLine({});
  EXPECT_EQ(plain.action, Action::Dialogue);
  EXPECT_FALSE(plain.options.download.rate_limit);
  EXPECT_EQ(plain.options.progress, ProgressOutput::automatic);

  EXPECT_EQ(plain.options.download.connections, 0) << "connections adapt unless told";

  const ParsedCommandLine set = parseCommandLine({}, DialogueEnvironment{"2M", "lines", "3"});
  EXPECT_EQ(set.action, Action::Dialogue);
  EXPECT_EQ(set.options.download.connections, 3);
  ASSERT_TRUE(set.options.download.rate_limit);
  EXPECT_EQ(set.options.download.rate_limit->bytesPerSecond(), 2u * 1024 * 1024);
  EXPECT_EQ(set.options.progress, ProgressOutput::lines);

  // Options are the command line's alone: links with the variables set take no cap from them.
  EXPECT_FALSE(parseCommandLine({"L"}, DialogueEnvironment{"2M", "lines", "3"}).options.download.rate_limit);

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
