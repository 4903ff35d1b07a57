// find_browser.h: which browser the program starts: the one named on the command line, else by
// COURSEDL_BROWSER, else the first installed Chrome, Chromium or Edge in this system's usual places.
#pragma once

#include <string>
#include <vector>

// The browser's executable. given: the --browser value ("" when none). Throws
// "没有找到浏览器 (no browser found): ..." naming the path given, or the names and places looked
// at, and how to name one; throws OthersCanWrite (platform/user_file.h) for a browser named by
// --browser or COURSEDL_BROWSER that another account could change. One found in the usual places
// (on PATH) that another account could change is passed over for the next; OthersCanWrite, naming
// the first passed over, when none is left.
std::string findBrowser(const std::string& given);

// The same rule over given parts, for tests: the usual places in order, and which paths exist.
std::string chooseBrowser(const std::string& given, const std::string& from_environment,
                          const std::vector<std::string>& usual_places, const std::string& places_text,
                          bool (*exists)(const std::string&));
