// dialogue.h: the console dialogue of one run, from the banner to the clean-up, and the browser
// started early for it.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "app/console.h"
#include "app/run_steps.h"

// Runs one whole dialogue through console, with a browser from start_browser and each chosen
// video saved through downloads. Returns normally after a finished run or an unrecognised link;
// throws on every failure, after the browser has been quit. output_folder: where the files go
// (the settings file's -o; "": the working folder), made when the download phase starts.
void runDialogue(Console& console, const BrowserFactory& start_browser, const CourseDownloads& downloads,
                 const std::string& output_folder = "");

// A browser started on another thread as soon as this is made, so that it is up by the time the
// dialogue needs it. The destructor waits for the start and ends a browser nobody took.
class EarlyBrowser {
 public:
  explicit EarlyBrowser(const BrowserFactory& start_browser);
  ~EarlyBrowser();
  EarlyBrowser(const EarlyBrowser&) = delete;
  EarlyBrowser& operator=(const EarlyBrowser&) = delete;

  // The started browser, once; throws what the start threw.
  std::unique_ptr<Driver> take();

 private:
  std::future<std::unique_ptr<Driver>> started_;
};
