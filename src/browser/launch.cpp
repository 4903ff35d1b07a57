// launch.cpp: the browser's arguments and environment (pure).
#include "browser/launch.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include "common/messages.h"
#include "common/proxy.h"
#include "common/text.h"
#include "common/text_file.h"

std::vector<std::string> quietBrowserSwitches() {
  const std::string nowhere = std::string("http://") + kNowhereHost + "/";
  return {
      // Most services that fetch in the background: variations seed, safe-browsing lists,
      // extension and promotion updates.
      "--disable-background-networking",
      // The component updater (certificate lists, rule sets and the like).
      "--disable-component-update",
      // Network time (clients2.google.com/time), optimization hints and their models
      // (optimizationguide-pa.googleapis.com), casting discovery on the local network, the
      // translate service, autofill's field-type queries.
      "--disable-features=NetworkTimeServiceQuerying,OptimizationHints,OptimizationGuideModelExecution,"
      "MediaRouter,DialMediaRouteProvider,Translate,AutofillServerCommunication",
      // Sync and sign-in have nothing to do in a profile that lives for one run.
      "--disable-sync",
      // Reports on how Google's own sites load.
      "--disable-domain-reliability",
      // No field-trial configuration picked on start.
      "--disable-field-trial-config",
      // Usage statistics kept at most in memory, never sent; crash reports neither made nor sent.
      "--metrics-recording-only", "--disable-breakpad",
      // A page's link pings to other hosts.
      "--no-pings",
      // Extensions (Chrome and Edge on Windows carry some) with their background pages and update checks.
      "--disable-extensions", "--disable-component-extensions-with-background-pages", "--disable-default-apps",
      // What no switch turns off goes nowhere: the account check (accounts.google.com/ListAccounts,
      // retried all run long), Google's token services, and the on-demand component install
      // (update.googleapis.com, redirector.gvt1.com) that --disable-component-update lets through.
      // The name is resolved to nothing inside the browser, so no request and no DNS query leaves it.
      "--gaia-url=" + nowhere, "--lso-url=" + nowhere, "--google-apis-url=" + nowhere,
      "--variations-server-url=" + nowhere, "--component-updater=url-source=" + nowhere,
      std::string("--host-resolver-rules=MAP ") + kNowhereHost + " ~NOTFOUND",
  };
}

std::vector<std::string> browserArguments(const std::string& profile_folder, bool no_sandbox,
                                          const std::vector<std::string>& proxy_switches) {
  // It makes no requests of its own: they would only hang where its home services are out of
  // reach, and leave a trace through the user's proxy.
  std::vector<std::string> args{"--disable-gpu", "--headless"};
  const std::vector<std::string> quiet = quietBrowserSwitches();
  args.insert(args.end(), quiet.begin(), quiet.end());
  if (no_sandbox) args.push_back("--no-sandbox");
  args.insert(args.end(), proxy_switches.begin(), proxy_switches.end());
  args.insert(args.end(), {"--remote-debugging-pipe", "--user-data-dir=" + profile_folder, "--no-first-run",
                           "--no-default-browser-check", "about:blank"});
  return args;
}

namespace {

// Every bypass list ends so: loopback addresses through the proxy too (the browser leaves them out
// unless told), and the host that goes nowhere never to it.
const std::string kBypassTail = std::string("<-loopback>;") + kNowhereHost;

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

bool allowed(const std::string& name, bool windows) {
  // HTTP_PROXY in capitals is left out, as libcurl leaves it (on Windows, where names have no
  // case, it is the one http_proxy there is).
  static const char* const kAlways[] = {"PATH", "LANG", "LANGUAGE", "TZ", "http_proxy", "https_proxy", "no_proxy",
                                        "all_proxy", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY"};
  // What Windows programs, Chrome among them, expect of a user's session.
  static const char* const kWindows[] = {"SYSTEMROOT", "WINDIR", "SYSTEMDRIVE", "COMSPEC", "PATHEXT",
                                         "NUMBER_OF_PROCESSORS", "PROCESSOR_ARCHITECTURE", "PROCESSOR_IDENTIFIER",
                                         "PROCESSOR_LEVEL", "PROCESSOR_REVISION", "OS", "PROGRAMFILES",
                                         "PROGRAMFILES(X86)", "PROGRAMW6432", "PROGRAMDATA", "COMMONPROGRAMFILES",
                                         "COMMONPROGRAMFILES(X86)", "COMMONPROGRAMW6432", "ALLUSERSPROFILE", "PUBLIC",
                                         "USERNAME", "USERDOMAIN", "COMPUTERNAME", "USERPROFILE", "APPDATA",
                                         "LOCALAPPDATA", "HOMEDRIVE", "HOMEPATH"};
  const auto same = [&](const char* listed) { return windows ? upper(listed) == upper(name) : name == listed; };
  if (std::any_of(std::begin(kAlways), std::end(kAlways), same)) return true;
  if (name.rfind("LC_", 0) == 0) return true;
  return windows && std::any_of(std::begin(kWindows), std::end(kWindows), same);
}

// A proxy variable that holds a login: the browser runs as another account where the program runs
// as root, and its environment is readable there (/proc/PID/environ); it gets the address alone,
// on its command line (browserProxySwitches), or the program answers for it.
bool holdsProxyLogin(const std::string& name, const std::string& value) {
  static const char* const kProxyNames[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy"};
  const bool proxy = std::any_of(std::begin(kProxyNames), std::end(kProxyNames),
                                 [&](const char* listed) { return upper(listed) == upper(name); });
  return proxy && value.find('@') != std::string::npos;
}

}  // namespace

std::vector<std::string> browserEnvironment(const std::vector<std::string>& ours, const std::string& private_folder,
                                            bool windows) {
  std::vector<std::string> kept;
  for (const std::string& entry : ours) {
    // Windows keeps per-drive folders in entries named "=C:": the name starts after the first character.
    const std::size_t equals = entry.find('=', 1);
    if (equals == std::string::npos) continue;
    const std::string name = entry.substr(0, equals);
    if (allowed(name, windows) && !holdsProxyLogin(name, entry.substr(equals + 1))) kept.push_back(entry);
  }
  if (windows) {
    kept.push_back("TMP=" + private_folder);
    kept.push_back("TEMP=" + private_folder);
  } else {
    kept.push_back("HOME=" + private_folder);
    kept.push_back("TMPDIR=" + private_folder);
  }
  return kept;
}

namespace {

// The value of the first of names set in environment; names compare without case on Windows.
std::optional<std::string> variable(const std::vector<std::string>& environment, std::initializer_list<const char*> names,
                                    bool windows) {
  for (const char* name : names) {
    for (const std::string& entry : environment) {
      const std::size_t equals = entry.find('=', 1);
      if (equals == std::string::npos) continue;
      const std::string entry_name = entry.substr(0, equals);
      if (windows ? upper(entry_name) == upper(name) : entry_name == name) return entry.substr(equals + 1);
    }
  }
  return std::nullopt;
}

// A variable's proxy as the browser takes it; nothing when it names none the browser can use.
std::optional<std::string> browserProxy(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  std::string text = *value;
  // socks5h (names resolved by the proxy) is how the browser always uses socks5.
  if (text.rfind("socks5h://", 0) == 0) text.replace(0, 7, "socks5");
  try {
    // The browser takes no login on its command line, where other accounts could read it.
    const ProxyAddress proxy = parseProxyAddress(text);
    if (proxy.hasLogin()) return std::nullopt;
    return proxy.address;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// no_proxy's hosts as the browser's bypass rules: each host with its subdomains, as libcurl
// matches them; an address alone.
std::string bypassRules(const std::string& no_proxy) {
  std::string rules;
  for (const std::string& entry : splitAll(no_proxy, ",")) {
    std::string host = trimmedBlanks(entry);
    if (!host.empty() && host[0] == '.') host.erase(0, 1);
    if (!host.empty()) {
      const bool address = host.find_first_not_of("0123456789.") == std::string::npos ||
                           host.find_first_of(":/[") != std::string::npos;
      rules += host + ";";
      if (!address) rules += "*." + host + ";";
    }
  }
  return rules;
}

}  // namespace

std::vector<std::string> browserProxySwitches(const std::string& proxy, const std::vector<std::string>& environment,
                                              bool windows) {
  // The browser leaves loopback addresses out of a proxy unless told; libcurl does not.
  if (!proxy.empty()) {
    // socks5h (names resolved by the proxy) is how the browser always uses socks5.
    const std::string server = proxy.rfind("socks5h://", 0) == 0 ? "socks5://" + proxy.substr(10) : proxy;
    return {"--proxy-server=" + server, "--proxy-bypass-list=" + kBypassTail};
  }
  const auto http = browserProxy(variable(environment, {"http_proxy"}, windows));
  const auto https = browserProxy(variable(environment, {"https_proxy", "HTTPS_PROXY"}, windows));
  const auto all = browserProxy(variable(environment, {"all_proxy", "ALL_PROXY"}, windows));
  if (!http && !https && !all) return {};
  const std::string no_proxy = variable(environment, {"no_proxy", "NO_PROXY"}, windows).value_or("");
  // A lone "*" is libcurl's "no address through the proxy".
  if (no_proxy.find_first_not_of(" \t*") == std::string::npos && no_proxy.find('*') != std::string::npos)
    return {"--no-proxy-server"};
  std::string rules;
  if (http) rules += "http=" + *http + ";";
  if (https) rules += "https=" + *https + ";";
  // "socks=" is the browser's name for the proxy of every other address, whatever its scheme.
  if (all) rules += "socks=" + *all + ";";
  rules.pop_back();
  return {"--proxy-server=" + rules, "--proxy-bypass-list=" + bypassRules(no_proxy) + kBypassTail};
}

namespace {

// What every headless Chromium writes where no desktop session is: its D-Bus clients failing to
// connect, which says nothing of why it ended.
bool isBusChatter(const std::string& line) {
  static const char* const kChatter[] = {"bus.cc", "object_proxy.cc", "dbus", "D-Bus", "org.freedesktop"};
  return std::any_of(std::begin(kChatter), std::end(kChatter),
                     [&](const char* word) { return line.find(word) != std::string::npos; });
}

}  // namespace

std::string browserLastWords(const std::string& tail) {
  std::vector<std::string> lines;
  bool chatter = false;
  for (std::string line : splitAll(tail, "\n")) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    if (isBusChatter(line))
      chatter = true;
    else
      lines.push_back(line);
  }
  if (lines.empty())
    return chatter ? "(它的错误输出只有 D-Bus 的消息 only D-Bus messages on its error stream)"
                   : "(它的错误输出是空的 nothing on its error stream)";
  std::string text = bilingual("它最后的错误输出", "its last lines on its error stream") + ":";
  for (std::size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i) text += "\n  " + lines[i];
  return text;
}
