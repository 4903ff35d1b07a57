// launch.h: how the browser is started: its arguments and the environment it is given (pure).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The host the browser's own services are pointed at: resolved to nothing inside the browser
// (".invalid" is never a real name), and never sent to a proxy.
constexpr const char* kNowhereHost = "nowhere.invalid";

// The switches that keep the browser from making requests of its own: every request of a run is
// then for the site's pages, their resources and the media.
std::vector<std::string> quietBrowserSwitches();

// The browser's arguments, in order: "--disable-gpu", "--headless", the quiet switches,
// "--no-sandbox" when asked, the proxy switches, then the control pipe, the private profile and
// the quiet first start.
std::vector<std::string> browserArguments(const std::string& profile_folder, bool no_sandbox,
                                          const std::vector<std::string>& proxy_switches = {});

// The switches that send the browser through the same proxy as the downloads. With proxy (a
// ProxyAddress's address, never a login): every address through it, loopback ones included, as libcurl
// does. Without: the usual variables of environment ("NAME=value"), read as libcurl reads them
// (http_proxy in small letters only; https_proxy, all_proxy and no_proxy in either case, small
// first; any case on Windows), since the browser itself reads them on some systems only. None when
// no proxy is named; a value the browser cannot use is left out.
std::vector<std::string> browserProxySwitches(const std::string& proxy, const std::vector<std::string>& environment,
                                              bool windows);

// The browser's environment: from ours only the entries on a short list (PATH; language, locale
// and time zone; proxies as libcurl reads them, so not HTTP_PROXY in capitals; on Windows what the system itself needs), then its private folder as
// its home and temporary folder. Names compare without case on Windows.
std::vector<std::string> browserEnvironment(const std::vector<std::string>& ours, const std::string& private_folder,
                                            bool windows);

// The longest path the browser's private folder may have: Chromium makes a local socket in a
// folder of its own inside it, ".org.chromium.Chromium.XXXXXX/SingletonSocket", and a socket's
// name holds at most 107 bytes.
constexpr std::size_t kLongestBrowserFolder = 107 - 47;

// The last lines the browser wrote on its error stream (up to five), for a message: its D-Bus
// chatter left out, which every headless start writes and which tells nothing of its end.
std::string browserLastWords(const std::string& tail);
