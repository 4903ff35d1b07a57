// command_line.h: the program's arguments: links and options for a run without questions, --help, --version (pure).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "download/download_settings.h"
#include "episodes.h"
#include "quality.h"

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
  DownloadSettings download;              // what the transfers read (--connections, --limit-rate, --proxy)
  ProgressOutput progress = ProgressOutput::automatic;
};

// What the dialogue takes from the environment: COURSEDL_LIMIT_RATE, COURSEDL_PROGRESS,
// COURSEDL_CONNECTIONS.
struct DialogueEnvironment {
  std::optional<std::string> limit_rate;
  std::optional<std::string> progress;
  std::optional<std::string> connections;
};

struct ParsedCommandLine {
  enum class Action {
    Dialogue,     // no link (no argument, or only --browser): the questions, as ever
    Links,        // links and options: each downloaded or listed in turn, no questions
    ShowText,     // --help or --version: text on standard output, status 0
    Refuse,       // a bad option or value: one error line and the usage line on the error stream, status 2
  };
  Action action = Action::Dialogue;
  CommandLineOptions options;  // for Links; for Dialogue: browser, and download and progress from the environment
  std::string text;            // for ShowText and Refuse
  int status = 0;              // for ShowText and Refuse
};

// The line that follows a refusal: how to call the program, and where the options are.
extern const char* const kUsageLine;

// The program's version, "X.Y.Z", fixed by the build.
std::string programVersion();

// args: the arguments after the program's name, as UTF-8; environment: read when there are none.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args, const DialogueEnvironment& environment = {});
