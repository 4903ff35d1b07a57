// command_line.h: the program's arguments: links and options for a run without questions, --help, --version (pure).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/settings_file.h"
#include "download/download_settings.h"
#include "site/episodes.h"
#include "site/file_names.h"
#include "site/quality.h"

// What a run of links does: download, or only show what each course holds.
enum class LinkAction {
  Download,
  ListText,  // --list: episodes, qualities and subtitle tracks, for reading
  ListJson,  // --json: the same as one JSON document per link
};

// How the download phase shows itself on standard output.
enum class ProgressOutput {
  automatic,  // the live readout on a terminal, the two-second lines elsewhere
  lines,      // the two-second lines, also on a terminal
  quiet,      // only failures and the closing line
};

// What a run without questions takes from its options.
struct CommandLineOptions {
  LinkAction action = LinkAction::Download;
  std::vector<std::string> links;
  long long workers = 5;
  VideoFormat format = VideoFormat::SeparateSubtitles;
  std::optional<EpisodeChoice> episodes;  // nothing: the default of each link's kind
  std::optional<Quality> quality;         // nothing: the highest offered
  std::string output_folder;              // "": the working folder
  std::string browser;                    // "": COURSEDL_BROWSER, else the usual places
  DownloadSettings download;              // what the transfers read (--connections, --limit-rate, --proxy,
                                          // --timeout's no-byte limit, --retries)
  std::chrono::seconds page_load{120};    // --timeout: how long a page may take to load
  ProgressOutput progress = ProgressOutput::automatic;
  bool playlist = false;                  // --playlist: <course>.m3u8 in each course folder
  bool no_clobber = false;                // --no-clobber: a file already there is kept, the server not asked
  bool force = false;                     // --force: a subtitle changed since it was saved is replaced
  SubtitleNames subtitle_names = SubtitleNames::classic;  // --subtitle-names
  // --cookies, --header and --user-agent go into download (its cookie_file, headers, user_agent);
  // the cookies reach the browser's pages too.
};

// What the dialogue takes from the environment: COURSEDL_LIMIT_RATE, COURSEDL_PROGRESS,
// COURSEDL_CONNECTIONS.
struct DialogueEnvironment {
  std::optional<std::string> limit_rate;
  std::optional<std::string> progress;
  std::optional<std::string> connections;
};

// The dialogue's variables, as the option table names them, each read by variable (nothing when unset).
DialogueEnvironment dialogueEnvironment(const std::function<std::optional<std::string>(const std::string&)>& variable);

struct ParsedCommandLine {
  enum class Action {
    Dialogue,     // no link (no argument, or only --browser): the questions
    Links,        // links and options: each downloaded or listed in turn, no questions
    ShowText,     // --help or --version: text on standard output, status 0
    Refuse,       // a bad option or value: one error line and the usage line on the error stream, status 2
  };
  Action action = Action::Dialogue;
  CommandLineOptions options;  // for Links; for Dialogue: browser, and download and progress from the environment
  std::string text;            // for ShowText and Refuse
  int status = 0;              // for ShowText and Refuse
  // A file dropped on the program (its only argument): read as a batch of links, and the
  // console pauses at the end, whatever the outcome, so that its window can be read.
  bool pause_at_end = false;
};

// What the command line reads beside its arguments; a part left empty reads nothing.
struct ArgumentFiles {
  // -a FILE: its text ("-": standard input); throws with the reason when it cannot be read.
  std::function<std::string(const std::string& path)> batch_text;
  // The settings file named by --config, or the usual one when the name is "" (readSettingsFile).
  std::function<std::optional<SettingsFile>(const std::string& named)> settings;
  // Whether a lone argument that is no link names an existing file (one dropped on the program).
  std::function<bool(const std::string& path)> is_file;
  // The width --help is wrapped to: the terminal's, 80 when the output is no terminal.
  std::size_t help_columns = 80;
};

// The line that follows a refusal: how to call the program, and where the options are.
extern const char* const kUsageLine;

// The program's version, "X.Y.Z", fixed by the build.
std::string programVersion();

// args: the arguments after the program's name, as UTF-8; environment: read for the dialogue.
// The settings file's options come before the command line's, so the command line wins; the
// dialogue takes from it what it does not ask (output folder, rate limit, proxy, progress,
// browser, playlist), the environment's variables over it.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args, const DialogueEnvironment& environment = {},
                                   const ArgumentFiles& files = {});
