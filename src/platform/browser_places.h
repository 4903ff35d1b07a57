// browser_places.h (platform): where this system's browsers usually are, per OS.
#pragma once

#include <string>
#include <vector>

// Paths where Chrome, Chromium or Edge may be, in the order to try them. Linux: the first of
// google-chrome, google-chrome-stable, chromium, chromium-browser, microsoft-edge,
// microsoft-edge-stable on PATH. Windows: Chrome, then Edge, then Chromium, from the App Paths
// entries in the registry (per user, then per machine), then the standard install folders.
std::vector<std::string> usualBrowserPaths();

// What usualBrowserPaths() looks at, in words, for the message when none is there.
std::string usualBrowserPlacesText();

// Whether path is a file this process could start.
bool isStartableFile(const std::string& path);
