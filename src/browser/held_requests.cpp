// held_requests.cpp: the Fetch patterns the session holds requests by, and each held request's answer.
#include "browser/held_requests.h"

#include <algorithm>
#include <cctype>

using nlohmann::json;

namespace {

// A player script fetches its video as XHR or Fetch; an element as Media or TextTrack.
constexpr const char* kMediaExtensions[] = {"mp4", "m4v", "m4s", "m4a", "mp3", "aac", "flv", "f4v", "webm", "mkv",
                                            "mov", "avi", "wmv", "ts",  "m3u8", "mpd", "srt", "vtt", "ass"};

bool refusedType(const std::string& type) { return type == "Media" || type == "TextTrack"; }

// Types a page loads its media by; a script or a document named like a media file still goes.
bool mediaFetchingType(const std::string& type) {
  return type == "XHR" || type == "Fetch" || type == "Other" || type.empty();
}

}  // namespace

bool isMediaAddress(const std::string& url) {
  std::size_t end = url.find_first_of("?#");
  if (end == std::string::npos) end = url.size();
  const std::size_t scheme = url.find("://");
  const std::size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (path == std::string::npos || path >= end) return false;
  const std::size_t dot = url.rfind('.', end);
  if (dot == std::string::npos || dot < path || url.find('/', dot) < end) return false;
  std::string extension = url.substr(dot + 1, end - dot - 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(std::begin(kMediaExtensions), std::end(kMediaExtensions),
                     [&](const char* e) { return extension == e; });
}

Holding holdingFor(bool proxy_login, bool made_here) {
  if (!proxy_login) return Holding::media;
  return made_here ? Holding::every_request_made_here : Holding::every_request_and_login;
}

devtools::Call holdRequests(Holding holding) {
  switch (holding) {
    case Holding::every_request_and_login:
      // No patterns: every request, so that each one's login can be given.
      return {"Fetch.enable", {{"handleAuthRequests", true}}};
    case Holding::every_request_made_here:
      return {"Fetch.enable", {{"patterns", json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}}};
    case Holding::media:
      break;
  }
  json patterns = json::array();
  // The browser takes no TextTrack in a pattern: a track's file is held by its extension.
  patterns.push_back({{"resourceType", "Media"}, {"requestStage", "Request"}});
  for (const char* e : kMediaExtensions)
    for (const std::string& tail : {std::string("*.") + e, std::string("*.") + e + "?*"})
      patterns.push_back({{"urlPattern", tail}, {"requestStage", "Request"}});
  return {"Fetch.enable", {{"patterns", patterns}}};
}

HeldAnswer answerFor(const devtools::HeldRequest& held, Holding holding) {
  if (refusedType(held.resource_type) || (mediaFetchingType(held.resource_type) && isMediaAddress(held.url)))
    return HeldAnswer::refuse;
  return holding == Holding::every_request_made_here ? HeldAnswer::make_here : HeldAnswer::let_through;
}
