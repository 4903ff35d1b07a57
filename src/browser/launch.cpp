// launch.cpp: the browser's arguments and environment (pure).
#include "browser/launch.h"

#include <algorithm>
#include <cctype>

std::vector<std::string> browserArguments(const std::string& profile_folder, bool no_sandbox) {
  std::vector<std::string> args{"--disable-gpu", "--headless"};
  if (no_sandbox) args.push_back("--no-sandbox");
  args.insert(args.end(), {"--remote-debugging-pipe", "--user-data-dir=" + profile_folder, "--no-first-run",
                           "--no-default-browser-check", "about:blank"});
  return args;
}

namespace {

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

bool allowed(const std::string& name, bool windows) {
  static const char* const kAlways[] = {"PATH", "LANG", "LANGUAGE", "TZ", "http_proxy", "https_proxy", "no_proxy",
                                        "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY"};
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

}  // namespace

std::vector<std::string> browserEnvironment(const std::vector<std::string>& ours, const std::string& private_folder,
                                            bool windows) {
  std::vector<std::string> kept;
  for (const std::string& entry : ours) {
    // Windows keeps per-drive folders in entries named "=C:": the name starts after the first character.
    const std::size_t equals = entry.find('=', 1);
    if (equals == std::string::npos) continue;
    if (allowed(entry.substr(0, equals), windows)) kept.push_back(entry);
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
