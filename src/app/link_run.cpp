// link_run.cpp: the links of the command line, one after another in one browser.
#include "app/link_run.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/page_failure.h"
#include "app/reading_progress.h"
#include "common/messages.h"
#include "common/proxy.h"
#include "site/course_site.h"
#include "site/episodes.h"

namespace {

// Opens the video page of a link in the browser the run shares, which starts here for the first
// link that needs it; throws for an unrecognised link.
LinkKind openLink(const std::string& typed, const std::function<Driver&()>& browser) {
  const std::string link = runnableLink(typed);
  const LinkKind kind = courseSite().kindOf(link);
  if (kind == LinkKind::Unrecognised)
    throw std::runtime_error(bilingual(kLinkNotRecognised, "the link's page is not recognised"));
  courseSite().openVideoPage(browser(), kind, link);
  return kind;
}

// The episodes a link takes: the option, or the default of the link's kind.
EpisodeChoice optionEpisodes(const CommandLineOptions& options, LinkKind kind) {
  return options.episodes ? *options.episodes : parseEpisodeChoice(episodeDefaultFor(kind).reply);
}

// One link's download; throws when it fails.
void downloadLink(const std::string& link, const CommandLineOptions& options, std::optional<Folder>& output,
                  Console& console, const std::function<Driver&()>& browser, const CourseDownloads& downloads) {
  const LinkKind kind = openLink(link, browser);
  Driver& driver = browser();
  console.printLine("");

  const long long count = courseSite().entryCount(driver);
  DownloadChoice choice{{parseEpisodeChoice("origin"), {}}, {}, {options.workers, {}}};
  if (count != 1) {
    printCourseLines(driver, console, count);
    choice.episodes = {optionEpisodes(options, kind), {}};
  }
  if (options.format == VideoFormat::SeparateSubtitles) choice.quality = pickQuality(driver, options.quality);

  if (!output) output = Folder::output(options.output_folder);
  downloadChosenVideos(driver, console, choice, *output, downloads);
}

// What one link holds, printed without downloading; a text listing after another is set apart
// by an empty line, a JSON document is one line.
void listLink(const std::string& link, const CommandLineOptions& options, Console& console,
              const std::function<Driver&()>& browser, bool& printed_before) {
  const LinkKind kind = openLink(link, browser);
  CourseListing listing;
  {
    ReadingProgress progress(console);
    listing = courseSite().listing(browser(), link, optionEpisodes(options, kind), progress.told());
  }
  if (options.action == LinkAction::ListJson) {
    console.printLine(listingJson(listing));
    return;
  }
  if (printed_before) console.printLine("");
  for (const std::string& line : listingLines(listing)) console.printLine(line);
  printed_before = true;
}

}  // namespace

int runLinks(const CommandLineOptions& options, Console& console, const BrowserFactory& start_browser,
             const CourseDownloads& downloads, const LineSink& report_failure) {
  // Before the browser starts and before any request: a folder that cannot be used, or not made,
  // fails the run. A missing one is made when the first link has something to save.
  std::optional<Folder> output;
  if (options.output_folder.empty())
    output = Folder::workingOutput();
  else
    output = Folder::existingOutput(options.output_folder);
  // A folder we cannot write in fails now, not after the pages are read (a listing writes nothing).
  if (output && options.action == LinkAction::Download) output->requireWritable();
  // Started for the first link that needs it, then shared by the rest.
  std::unique_ptr<Driver> driver;
  bool start_failed = false;
  auto browser = [&]() -> Driver& {
    if (!driver) {
      try {
        driver = start_browser();
      } catch (...) {
        start_failed = true;
        throw;
      }
    }
    return *driver;
  };
  int failed = 0, choices_failed = 0;
  bool listed = false;  // a text listing is out
  for (const std::string& link : options.links) {
    // A browser that ended (killed, crashed) during the link before is started again for this one:
    // that link's downloads never needed it once its pages were read.
    if (driver && !driver->running()) {
      driver->quit();
      driver.reset();
    }
    try {
      if (options.action == LinkAction::Download)
        downloadLink(link, options, output, console, browser, downloads);
      else
        listLink(link, options, console, browser, listed);
    } catch (const ReportedFailure&) {
      ++failed;  // its lines are out already
    } catch (const EpisodeChoiceFailure& e) {
      report_failure(linkFailureMessage(e, link));
      ++failed, ++choices_failed;
    } catch (const std::exception& e) {
      if (start_failed) throw;  // no later link could run either
      report_failure(linkFailureMessage(e, link, shownProxy(options.download.proxy)));
      ++failed;
    }
  }
  if (driver) driver->quit();
  // After several links, what they came to together.
  if (options.action == LinkAction::Download) downloads.stage.reporter.runFinished();
  // Only -e at fault: a bad value, as a usage error is.
  if (failed > 0 && failed == choices_failed) return 2;
  return failed == 0 ? 0 : 1;
}
