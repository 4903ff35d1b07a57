// option_table.cpp: the options' rows and the readers of their values.
#include "app/option_table.h"

#include <cctype>
#include <string_view>

#include "app/option_words.h"
#include "app/replies.h"
#include "common/messages.h"
#include "common/proxy.h"
#include "common/text.h"
#include "download/connection_controller.h"
#include "download/rate_limit.h"
#include "platform/settings_place.h"
#include "site/links.h"
#include "site/quality_codes.h"

namespace {

// A whole number from low to high; nothing for any other text.
std::optional<long long> wholeNumberIn(const std::string& text, long long low, long long high) {
  // Two kinds of bad input end the same way: text that parseWholeNumber throws on, and a number
  // outside the range. Callers get nothing for both and word their own refusal, so the parser's
  // message is dropped here.
  try {
    const long long number = parseWholeNumber(text);
    // Both ends are included: with 1 and 16, "16" gives 16 and "17" gives nothing. The comparison
    // is done in long long, so callers that narrow to int do it after the range is known.
    if (number >= low && number <= high) return number;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Exactly 1 or 2: unlike the question, which takes any other reply as 2, a mistyped value is refused.
const std::vector<Word<VideoFormat>> kFormatWords = {{"1", VideoFormat::SeparateSubtitles},
                                                     {"2", VideoFormat::MergedSubtitles}};

// "best" names no quality: the highest offered. The merged video is -f 2's, not a quality to pick.
std::vector<Word<std::optional<Quality>>> qualityWords() {
  // The empty optional is the value of a matched word here, not a sign that nothing matched. It is
  // stored in options.quality, and downloadLink passes it to pickQuality only for the format with
  // separate subtitles.
  std::vector<Word<std::optional<Quality>>> words = {{"best", std::nullopt}};
  // A quality added to kQualities reaches the -q row's value name, its completion words and its
  // reader through this loop. The sentence in that row's help lists the names by hand and has to
  // be edited with it.
  for (const QualityInfo& info : kQualities)
    if (info.quality != Quality::Share) words.push_back({info.name, info.quality});
  return words;
}

// Each word's value comes from the same parser that reads a typed list, run once at program start.
// downloadLink builds its own "origin" choice that way too, so the word and the built-in default
// mean the same.
const std::vector<Word<EpisodeChoice>> kEpisodeWords = {{"all", parseEpisodeChoice("all")},
                                                        {"origin", parseEpisodeChoice("origin")}};

// What -e takes besides its two words: the kind of value named in Chinese and in English, then its
// reader.
const OtherValue<EpisodeChoice> kEpisodeList = {
    "集数列表", "an episode list", [](const std::string& text) -> std::optional<EpisodeChoice> {
      // This reader has no empty result of its own: a text is refused only by an exception leaving
      // parseEpisodeChoice. kConnectionCount below differs, as it returns nothing for a bad
      // number.
      return parseEpisodeChoice(text);
    }};

// ProgressOutput::quiet has no word here, so neither the value name nor the completion of
// --progress offers it. Quiet is asked for with the --quiet switch, which sets a bool of its own
// in OptionValues.
const std::vector<Word<ProgressOutput>> kProgressWords = {{"auto", ProgressOutput::automatic},
                                                          {"lines", ProgressOutput::lines}};

// The --subtitle-names row takes its value name, completion words and reader from this one list,
// so a style added here shows up in all three; only the help sentence describes the styles by
// hand.
const std::vector<Word<SubtitleNames>> kSubtitleNameWords = {{"classic", SubtitleNames::classic},
                                                             {"player", SubtitleNames::player}};

// "auto" adapts to each host (0); N is a fixed total per host.
const std::vector<Word<int>> kConnectionWords = {{"auto", 0}};

// The range is written out in these two texts, while the test below uses kMostConnectionsPerHost.
// A change of that constant has to be carried into them, and into the help and the completion
// words of the --connections row.
const OtherValue<int> kConnectionCount = {
    "1 到 16 的整数", "a whole number from 1 to 16", [](const std::string& text) -> std::optional<int> {
      // The lower bound of 1 keeps 0 for "auto": a typed "0" gives nothing here instead of quietly
      // selecting the adaptive mode.
      if (const std::optional<long long> count = wholeNumberIn(text, 1, kMostConnectionsPerHost))
        return static_cast<int>(*count);
      return std::nullopt;
    }};

// Seconds, as wget's and curl's timeouts: a whole number, from one second to a day.
std::chrono::seconds timeoutSeconds(const std::string& text) {
  // 86400 is 24 * 60 * 60, one day. Zero is refused here, while retryTime accepts it: no wait at
  // all makes sense for retrying, not for a page that has to load.
  if (const std::optional<long long> seconds = wholeNumberIn(text, 1, 86400)) return std::chrono::seconds(*seconds);
  // The refused text is quoted back, which helps with a slip such as "30s". header() and
  // userAgent() below do not quote what they refuse.
  throw std::runtime_error(bilingual("不是 1 到 86400 的秒数", "not a whole number of seconds from 1 to 86400") + ": \"" +
                           text + "\"");
}

// Retries after the first attempt, as curl's --retry counts them.
int retryCount(const std::string& text) {
  // Zero is a valid count and means a single attempt. The --retries row adds one to this result,
  // so the number returned here is not yet the number of attempts.
  if (const std::optional<long long> retries = wholeNumberIn(text, 0, 100)) return static_cast<int>(*retries);
  throw std::runtime_error(bilingual("不是 0 到 100 的整数", "not a whole number from 0 to 100") + ": \"" + text + "\"");
}

// Seconds, from none (the first fault ends the file) to a day.
std::chrono::seconds retryTime(const std::string& text) {
  // Starting the range at 0 lets "--retry-time 0" switch the waiting off; the upper end is one
  // day, as for timeoutSeconds.
  if (const std::optional<long long> seconds = wholeNumberIn(text, 0, 86400)) return std::chrono::seconds(*seconds);
  throw std::runtime_error(bilingual("不是 0 到 86400 的秒数", "not a whole number of seconds from 0 to 86400") + ": \"" +
                           text + "\"");
}

// An empty name would be taken as no file at all, or as the working folder.
std::string fileName(const std::string& text) {
  if (text.empty()) throw std::runtime_error(bilingual("文件名不能为空", "empty file name"));
  return text;
}

// The name for -o: it must be non-empty and UTF-8, while fileName and browserPath accept any
// non-empty text. Whether the folder exists or can be written is left to runLinks, which checks
// before the browser starts.
std::string folderName(const std::string& text) {
  // runLinks reads an empty output_folder as "no -o given" and takes the working folder, so an
  // empty value let through here, say from an unset shell variable, would save the files somewhere
  // the user did not name.
  if (text.empty()) throw std::runtime_error(bilingual("文件夹名不能为空", "empty folder name"));
  if (!isUtf8(text)) throw std::runtime_error(bilingual("文件夹名不是 UTF-8 文本", "the folder name is not UTF-8 text"));
  return text;
}

// Only emptiness is refused here. The path itself is handed to findBrowser in run(), after the
// whole command line has been read.
std::string browserPath(const std::string& text) {
  if (text.empty()) throw std::runtime_error(bilingual("浏览器路径不能为空", "empty browser path"));
  return text;
}

// Checks the encoding alone. Whether the site knows the link is decided in openLink, one link at a
// time, so an unrecognised link fails by itself and the others still run, whereas a refusal here
// comes while the command line is read.
std::string link(const std::string& text) {
  if (!isUtf8(text)) throw std::runtime_error(kLinkNotUtf8);
  return text;
}

// A character that would end a header line or the text as libcurl hands it on: CR, LF, NUL.
bool breaksALine(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// A header's name as HTTP spells one: letters, digits and !#$%&'*+-.^_`|~.
bool isHeaderName(const std::string& name) {
  // header() passes an empty name both for a text without a colon and for one that starts with a
  // colon, so this one test refuses both.
  if (name.empty()) return false;
  // The bytes are taken as unsigned char because std::isalnum is undefined for negative values,
  // which a plain char can hold for bytes of 128 and up. A blank is not in the list, so "X Token:
  // 1" and "Name : 1" are both refused.
  for (const unsigned char c : name)
    if (!(std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos))
      return false;
  return true;
}

// "Name: value" on one line, as a request header is sent. The refusal never shows the value: it
// may be a token; a name is shown only when it is one.
std::string header(const std::string& text) {
  // The first colon ends the name, so a value may hold more of them: "X-Time: 10:30" splits at
  // index 6 into the name "X-Time" and leaves the rest alone.
  const std::size_t colon = text.find(':');
  const std::string name = colon == std::string::npos ? "" : text.substr(0, colon);
  // This test has to come before the next one, whose message prints the name. Once past it the
  // name holds no line break or blank, and a text that is no header, perhaps a bare token, is
  // refused without being shown.
  if (!isHeaderName(name))
    throw std::runtime_error(bilingual("不是 '名字: 值'", "not 'Name: value'") + " (" +
                             bilingual("名字只能有字母、数字和 !#$%&'*+-.^_`|~", "a name holds letters, digits and !#$%&'*+-.^_`|~ only") + ")");
  // The name has passed already, so a CR, LF or NUL found here sits in the value. One let through
  // could start a second header line or cut the text short.
  if (breaksALine(text))
    throw std::runtime_error(bilingual("请求头 " + name + " 含有回车、换行或空字符", "header " + name + " holds a CR, LF or NUL"));
  // The text goes on as typed, including the blanks after the colon. An empty value, as in
  // "X-Note:", is accepted.
  return text;
}

// The user agent goes on a header line of its own.
std::string userAgent(const std::string& text) {
  // As in header(), the message leaves the value out. An empty text is not refused here.
  if (breaksALine(text))
    throw std::runtime_error(bilingual("含有回车、换行或空字符", "it holds a CR, LF or NUL"));
  return text;
}

using Read = std::function<void(OptionValues&, const std::string&)>;

// Makes the reader of an option whose value is one of a list of words. T is deduced from both the
// member and the words, so the two must agree exactly. -e cannot use it, since options.episodes is
// an optional around its words' type, nor can --connections, whose field lies inside
// options.download.
template <typename T>
Read oneOfInto(T CommandLineOptions::*place, std::vector<Word<T>> words,
               std::optional<OtherValue<T>> other = std::nullopt) {
  // Everything is captured by value: the reader is kept in the table and runs long after this call
  // has returned, when references to the parameters would dangle.
  return [place, words, other](OptionValues& values, const std::string& text) {
    values.options.*place = oneOf(words, text, other);
  };
}

// Builds the rows in the order written. The designated initialisers must follow the order in which
// OptionRow declares its fields, and a field left out keeps its default. A row with a value gives
// read; a toggle gives toggled, which hands out the bool to set. A name after "!" is the switch's
// opposite, so in "--no-clobber,!--clobber" it is --clobber that undoes.
std::vector<OptionRow> makeTable() {
  // Joins a function that finds the field with one that parses the text. The place lambdas are
  // written with "-> auto&" because a plain return would hand back a copy, and the assignment
  // would be lost.
  const auto into = [](auto place, auto read) -> Read {
    // When read throws, the assignment does not happen, so a refused value leaves the field as it
    // was.
    return [place, read](OptionValues& values, const std::string& text) { place(values) = read(text); };
  };
  return {
      {.names = "-h,--help", .help = "显示本说明 (show this help)", .kind = OptionKind::help, .in_settings_file = false},
      {.names = "-V,--version", .help = "显示版本 (show the version)", .kind = OptionKind::version,
       .in_settings_file = false},
      {.names = "links",
       .value_name = "LINK",
       .help = "课程链接或视频页面链接 (course or video page links), 依次下载 (in turn)",
       .kind = OptionKind::values,
       .in_settings_file = false,
       .checks_every_value = true,
       .completion = Completion::files,  // a link, or a batch file given alone (as one dropped on the program)
       .read = [](OptionValues& values, const std::string& text) { values.options.links.push_back(link(text)); }},
      {.names = "-a,-i,--batch-file,--input-file",
       .value_name = "FILE",
       .group = "输入 (input)",
       .help = "从文件读取链接 (read links from FILE), 每行一个 (one a line), # 开头为注释 (# starts a comment); "
               "- 为标准输入 (- is standard input); 在命令行的链接之后下载 (after the command line's links)",
       .in_settings_file = false,
       .checks_every_value = true,
       .completion = Completion::files,
       .read = into([](OptionValues& v) -> auto& { return v.batch_file; }, fileName)},
      {.names = "-j,--workers",
       .value_name = "N",
       .group = "选择 (choice)",
       .help = "同时下载的视频数 (videos at once), 默认 (default) 5",
       .read = into([](OptionValues& v) -> auto& { return v.options.workers; }, parseWorkerCount)},
      {.names = "-f,--format",
       .value_name = choiceName(kFormatWords),
       .group = "选择 (choice)",
       .help = "1: 字幕与影片分开 (subtitles apart), 2: 已合成字幕的标清影片 (merged subtitles, standard definition); "
               "默认 (default) 1",
       .completion = Completion::words,
       .words = wordsOf(kFormatWords),
       .read = oneOfInto(&CommandLineOptions::format, kFormatWords)},
      {.names = "-e,--episodes",
       .value_name = "EPISODES",
       .group = "选择 (choice)",
       .help = "all、origin (当前页面 the page's own video) 或 (or) 1,3-9,12-15; 默认 (default): 课程 all (a "
               "course), 视频页面 origin (a video page)",
       .completion = Completion::words,
       .words = wordsOf(kEpisodeWords),
       .read = [](OptionValues& values, const std::string& text) {
         // Assigning fills the optional, and that is how optionEpisodes knows -e was given. Left
         // empty, the default depends on the kind of each link, so no default may be stored here.
         values.options.episodes = oneOf(kEpisodeWords, text, std::optional(kEpisodeList));
       }},
      {.names = "-q,--quality",
       .value_name = choiceName(qualityWords()),
       .group = "选择 (choice)",
       .help = "格式 1 的画质 (quality for format 1): best 最高画质 (the highest offered), sd 标清, hd 高清, shd 超清; "
               "默认 (default) best",
       .checks_every_value = true,
       .completion = Completion::words,
       .words = wordsOf(qualityWords()),
       .read = oneOfInto(&CommandLineOptions::quality, qualityWords())},
      {.names = "-o,--output",
       .value_name = "DIR",
       .group = "输出 (output)",
       .help = "保存到这个文件夹 (save into this folder), 没有则创建 (created when missing); 默认当前文件夹 "
               "(default: the working folder)",
       .checks_every_value = true,
       .completion = Completion::folders,
       .read = into([](OptionValues& v) -> auto& { return v.options.output_folder; }, folderName)},
      {.names = "--browser",
       .value_name = "PATH",
       .group = "输入 (input)",
       .help = "用这个浏览器 (use this browser): Chrome、Chromium 或 Edge 的可执行文件 (their executable); 默认 "
               "(default): 环境变量 COURSEDL_BROWSER, 否则自动查找 (else the usual places)",
       .keeps_dialogue = true,
       .checks_every_value = true,
       .completion = Completion::files,
       .read = into([](OptionValues& v) -> auto& { return v.options.browser; }, browserPath)},
      {.names = "-l,--list,!--no-list",
       .group = "选择 (choice)",
       .help = "只列出各集的标题、画质和字幕，不下载 (list each episode's title, qualities and subtitles; download "
               "nothing)",
       .kind = OptionKind::toggle,
       .toggled = [](OptionValues& v) -> bool& { return v.list; }},
      {.names = "--json,!--no-json",
       .group = "选择 (choice)",
       .help = "同 --list，每个链接一个 JSON 文档 (as --list, one JSON document per link on standard output)",
       .kind = OptionKind::toggle,
       .toggled = [](OptionValues& v) -> bool& { return v.json; }},
      {.names = "--limit-rate",
       .value_name = "RATE",
       .group = "网络 (network)",
       .help = "整个运行的下载速度上限 (cap on the whole run's download speed), 每秒字节数 (bytes per second), "
               "K、M、G (或 KB、MB、GB) 均按 1024 进制 (all 1024-based), 如 (e.g.) 2M; 默认不限 (default: no cap)",
       .checks_every_value = true,
       .environment = "COURSEDL_LIMIT_RATE",
       .environment_value = &DialogueEnvironment::limit_rate,
       .read = into([](OptionValues& v) -> auto& { return v.options.download.rate; }, parseRate)},
      {.names = "--connections",
       .value_name = "auto|N",
       .group = "网络 (network)",
       .help = "每个视频服务器的连接数 (connections per media server): auto 先每个文件一个 (one per file at first), "
               "在服务器限制每个连接的速度时逐步增加 (more while each one added raises the speed, as on servers that cap "
               "each connection), 最多 16 (up to 16); 服务器拒绝时退回到可用的数目 (back to what worked when the "
               "server refuses one); N: 每个服务器固定共 N 个 (a fixed total per server), 1 即每个文件一个 (1: one per "
               "file); --limit-rate 仍限制全部连接 (still caps them all); 默认 (default) auto",
       .environment = "COURSEDL_CONNECTIONS",
       .environment_value = &DialogueEnvironment::connections,
       .completion = Completion::words,
       .words = {"auto", "1", "2", "4", "8", "16"},
       .read = [](OptionValues& values, const std::string& text) {
         // The result is 0 for "auto" and the number itself otherwise: "8" gives 8. The words
         // offered for completion are samples only; "5" is accepted as well.
         values.options.download.connections = oneOf(kConnectionWords, text, std::optional(kConnectionCount));
       }},
      {.names = "--timeout",
       .value_name = "SECONDS",
       .group = "网络 (network)",
       .help = "等待的秒数上限 (seconds to wait): 网页加载和回答 (for a page to load or answer, default 120), 下载时收不到数据 (for a "
               "transfer that receives nothing, default 30)",
       .read = [](OptionValues& values, const std::string& text) {
         // A bad text throws here, before either of the two limits has changed.
         values.options.page_load = timeoutSeconds(text);
         // One option sets two limits: "--timeout 45" makes both the page wait and the transfer
         // stall 45 seconds. Without the option they keep their separate defaults, so this copy
         // belongs here and not where the limits are used.
         values.options.download.stall = values.options.page_load;
       }},
      {.names = "--retries",
       .value_name = "N",
       .group = "网络 (network)",
       .help = "每个文件失败后重试的次数上限 (most retries of a file after its first attempt), 0 不重试 (none); 默认 (default) "
               "不限, 由 --retry-time 决定 (no cap: --retry-time decides)",
       .read = [](OptionValues& values, const std::string& text) {
         // The option counts retries and the field counts attempts, the first one included: "0"
         // gives 1 attempt and "3" gives 4. The smallest value stored is thus 1, never 0.
         values.options.download.retry.max_attempts = retryCount(text) + 1;
       }},
      {.names = "--retry-time",
       .value_name = "SECONDS",
       .group = "网络 (network)",
       .help = "文件不再增长后重试的秒数 (seconds a file's faults are waited out once it stops growing: no connection, "
               "reset, 5xx, 429, a stall), 0 不重试 (none); 默认 (default) 300",
       .read = [](OptionValues& values, const std::string& text) {
         // This limit is stored apart from max_attempts, so --retries and --retry-time can be
         // given together and in either order without one overwriting the other.
         values.options.download.retry.budget = retryTime(text);
       }},
      {.names = "--subtitle-names",
       .value_name = choiceName(kSubtitleNameWords),
       .group = "输出 (output)",
       .help = "字幕文件的名字 (how subtitle files are named): classic 为 <标题> - <字幕名>字幕.srt (as ever); player 为 "
               "<视频文件名>.<语言>.srt, 如 (e.g.) X - 标清.zh.srt, 播放器会自动加载 (players load it with the video); "
               "默认 (default) classic",
       .completion = Completion::words,
       .words = wordsOf(kSubtitleNameWords),
       .read = oneOfInto(&CommandLineOptions::subtitle_names, kSubtitleNameWords)},
      {.names = "--cookies",
       .value_name = "FILE",
       .group = "网络 (network)",
       .help = "浏览器扩展导出的 cookies.txt (the Netscape cookies.txt that browser extensions export): "
               "用于网页和下载 (sent with the pages and the downloads)",
       .checks_every_value = true,
       .completion = Completion::files,
       .read = into([](OptionValues& v) -> auto& { return v.options.download.cookie_file; }, fileName)},
      {.names = "--header",
       .value_name = "'NAME: VALUE'",
       .group = "网络 (network)",
       .help = "下载时多发的请求头 (a header sent with the downloads), 如 (e.g.) 'Authorization: Bearer x'; 可多次 "
               "(may be repeated); 只发给第一个请求的主机，重定向到别处不发 (only to the first request's host, "
               "not after a redirect elsewhere)",
       .kind = OptionKind::values,
       .checks_every_value = true,
       .read = [](OptionValues& values, const std::string& text) {
         // Each use adds to the list, so two --header options send two headers. header() throws
         // before push_back runs, so a refused one adds nothing.
         values.options.download.headers.push_back(header(text));
       }},
      {.names = "--user-agent",
       .value_name = "TEXT",
       .group = "网络 (network)",
       .help = "下载时的 User-Agent (the user agent of the downloads); 默认与浏览器相同，去掉 Headless (default: the browser's own, \"Headless\" taken out)",
       .checks_every_value = true,
       .read = [](OptionValues& values, const std::string& text) { values.options.download.user_agent = userAgent(text); }},
      {.names = "--progress",
       .value_name = choiceName(kProgressWords),
       .group = "显示 (display)",
       .help = "auto: 终端上原地刷新的进度 (a live readout on a terminal), 其他情况逐行 (lines elsewhere); lines: "
               "每个文件每两秒一行 (a line per file every two seconds); 默认 (default) auto",
       .checks_every_value = true,
       .environment = "COURSEDL_PROGRESS",
       .environment_value = &DialogueEnvironment::progress,
       .completion = Completion::words,
       .words = wordsOf(kProgressWords),
       .read = oneOfInto(&CommandLineOptions::progress, kProgressWords)},
      {.names = "--proxy",
       .value_name = "URL",
       .group = "网络 (network)",
       .help = "网页和下载都经过这个代理 (send the pages and the downloads through this proxy): "
               "http://、https:// 或 (or) socks5://主机:端口 (host:port); 默认 (default): "
               "环境变量 (the variables) http_proxy, https_proxy, all_proxy, no_proxy",
       .value_may_be_link = true,
       .read = into([](OptionValues& v) -> auto& { return v.options.download.proxy; }, parseProxyAddress)},
      {.names = "--quiet,!--no-quiet",
       .group = "显示 (display)",
       .help = "只显示错误和最后一行 (print only errors and the closing line); --no-quiet 取消设置文件里的 (undoes the "
               "settings file's)",
       .kind = OptionKind::toggle,
       .toggled = [](OptionValues& v) -> bool& { return v.quiet; }},
      {.names = "--playlist,!--no-playlist",
       .group = "输出 (output)",
       .help = "在课程文件夹里写播放列表 <课程>.m3u8 (write the playlist <course>.m3u8 in the course folder): "
               "已下载的各集按顺序 (the episodes saved, in order); --no-playlist 取消 (undoes it)",
       .kind = OptionKind::toggle,
       .toggled = [](OptionValues& v) -> bool& { return v.options.playlist; }},
      {.names = "--no-clobber,!--clobber",
       .group = "输出 (output)",
       .help = "已有的文件一律保留，不问服务器 (keep every file already there, without asking the server); "
               "--clobber 取消 (undoes it)",
       .kind = OptionKind::toggle,
       .toggled = [](OptionValues& v) -> bool& { return v.options.no_clobber; }},
      {.names = "--force,!--no-force",
       .group = "输出 (output)",
       .help = "已有的视频或字幕与服务器的不同（被改过）时换成服务器的；默认保留并说明 (replace a video or "
               "subtitle that differs from the server's, one you edited; by default it is kept and said so); "
               "--no-force 取消 (undoes it)",
       .kind = OptionKind::toggle,
       .toggled = [](OptionValues& v) -> bool& { return v.options.force; }},
      {.names = "--config",
       .value_name = "FILE",
       .group = "输入 (input)",
       .help = std::string("读取这个设置文件 (read this settings file), 而不是 (instead of) ") + kSettingsPlaceText,
       .in_settings_file = false,
       .keeps_dialogue = true,
       .checks_every_value = true,
       .completion = Completion::files,
       .read = into([](OptionValues& v) -> auto& { return v.config; }, fileName)},
      {.names = "--no-config",
       .group = "输入 (input)",
       .help = "不读取设置文件 (read no settings file)",
       .kind = OptionKind::toggle,
       .in_settings_file = false,
       .keeps_dialogue = true,
       .toggled = [](OptionValues& v) -> bool& { return v.no_config; }},
  };
}

}  // namespace

// The one table shared by all callers; the reference stays valid until the program ends.
const std::vector<OptionRow>& optionTable() {
  // Built at the first call and not at program start, because makeTable copies the word lists
  // above, which are themselves filled at start-up. A call made from main or later finds them
  // ready.
  static const std::vector<OptionRow> table = makeTable();
  return table;
}

// rfind with position 0 looks at the first character alone, so this is a "starts with" test:
// "links" is positional, "-h,--help" is not. A row must therefore not begin with a "!" name, or it
// would count as positional.
bool isPositional(const OptionRow& row) { return row.names.rfind('-', 0) != 0; }

// Not the same question as in_settings_file: --config and --no-config count as settings here
// although their rows keep them out of the settings file.
bool isSetting(const OptionRow& row) {
  return !isPositional(row) && row.kind != OptionKind::help && row.kind != OptionKind::version;
}

// The row's names in table order, the "!" of an opposite taken off: "-l,--list,!--no-list" gives
// "-l", "--list" and "--no-list". The result no longer tells which name undoes the switch;
// row.names still does.
std::vector<std::string> optionNames(const OptionRow& row) {
  std::vector<std::string> names;
  for (std::string name : splitAll(row.names, ",")) names.push_back(name.rfind('!', 0) == 0 ? name.substr(1) : name);
  return names;
}

// The first name that starts with two dashes: "-a,-i,--batch-file,--input-file" gives
// "--batch-file". The order in the row thus decides which of several long names stands for the
// option.
std::string longName(const OptionRow& row) {
  const std::vector<std::string> names = optionNames(row);
  for (const std::string& name : names)
    if (name.rfind("--", 0) == 0) return name;
  // Reached by a row without a long name, such as "links", which gives "links".
  return names.front();
}
