// find_browser.cpp: the browser named on the command line or by COURSEDL_BROWSER, else the usual places.
#include "browser/find_browser.h"

#include <stdexcept>

#include "common/messages.h"
#include "platform/browser_places.h"
#include "platform/process.h"
#include "platform/user_file.h"

namespace {

const char* const kHowToName =
    "用 --browser 路径 或环境变量 COURSEDL_BROWSER 指定 Chrome、Chromium 或 Edge "
    "(name one with --browser PATH or COURSEDL_BROWSER)";

std::runtime_error notFound(const std::string& what) {
  return std::runtime_error(bilingual("没有找到浏览器", "no browser found") + ": " + what + "; " + kHowToName);
}

}  // namespace

std::string chooseBrowser(const std::string& given, const std::string& from_environment,
                          const std::vector<std::string>& usual_places, const std::string& places_text,
                          bool (*exists)(const std::string&)) {
  if (!given.empty()) {
    if (!exists(given)) throw notFound("--browser " + given);
    return given;
  }
  if (!from_environment.empty()) {
    if (!exists(from_environment)) throw notFound("COURSEDL_BROWSER=" + from_environment);
    return from_environment;
  }
  for (const std::string& path : usual_places) {
    if (exists(path)) return path;
  }
  throw notFound(places_text);
}

std::string findBrowser(const std::string& given) {
  const std::string from_environment = environmentVariable("COURSEDL_BROWSER").value_or("");
  // A browser runs as the user: another account must not be able to put its own program where
  // the program looks, whether named to it or found on PATH.
  if (!given.empty() || !from_environment.empty()) {
    const std::string browser = chooseBrowser(given, from_environment, {}, "", isStartableFile);
    requireOwnFile(browser);
    return browser;
  }
  std::string skipped;  // the first one passed over, and why
  for (const std::string& path : usualBrowserPaths()) {
    if (!isStartableFile(path)) continue;
    try {
      requireOwnFile(path);
      return path;
    } catch (const OthersCanWrite& e) {
      if (skipped.empty()) skipped = e.what();
    }
  }
  if (!skipped.empty())
    throw OthersCanWrite(skipped + "; " + bilingual("没有找到其他浏览器", "no other browser found") + "; " + kHowToName);
  throw notFound(usualBrowserPlacesText());
}
