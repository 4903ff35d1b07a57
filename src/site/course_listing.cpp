// course_listing.cpp: reads the chosen episodes with the page reader and the menu's quality detection, and prints them.
#include "site/course_listing.h"

#include <nlohmann/json.hpp>

#include "common/messages.h"
#include "common/text.h"
#include "site/course_page.h"
#include "site/quality.h"

namespace {

// The entry indexes a choice shows, for a course of count entries.
std::vector<long long> chosenIndexes(Driver& driver, const EpisodeChoice& choice, long long count,
                                     const QualityDetection& detected, const EntriesRead& told) {
  // A single entry is taken whatever the choice says, so even a selection of episode 5 yields
  // index 0 here.
  if (count == 1) return {0};
  // Returns before the check below, so an empty course gives an empty listing rather than an
  // exception.
  if (count == 0) return {};
  // When no address matches the player's, the first entry stands in for the current page.
  if (choice.kind == EpisodeChoice::Kind::CurrentPage)
    return {static_cast<long long>(findPlayingEntry(driver, detected.offered, detected.fields, told).value_or(0))};
  std::vector<long long> indexes;
  // Indexes count from 0 but selections from 1: choosing 2-3 of 5 entries gives indexes 1 and 2.
  for (long long i = 0; i < count; ++i)
    if (choice.kind == EpisodeChoice::Kind::All || choice.selection.contains(i + 1)) indexes.push_back(i);
  // Thrown only when nothing matched: 4,9 in a course of 5 still lists episode 4 and drops the 9.
  if (indexes.empty()) throw noEpisodeChosen(choice, static_cast<std::size_t>(count));
  return indexes;
}

// The separator goes in only once text has content, so "a" and "b" with ", " give "a, b"; an empty
// result becomes the word for none.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
  return text.empty() ? bilingual("无", "none") : text;
}

}  // namespace

CourseListing readCourseListing(Driver& driver, const std::string& link, const EpisodeChoice& choice,
                                const EntriesRead& told) {
  CourseListing listing;
  listing.link = link;
  listing.course = courseName(driver);
  const long long count = entryCount(driver);
  listing.course_episodes = count;
  // With no entries there is nothing to detect from, so the page is not queried and offered stays
  // empty.
  const QualityDetection detected = count > 0 ? detectQualities(driver) : QualityDetection{};
  // One allowance for the whole listing: entrySubtitles() lowers it by each episode's track count
  // and throws when a count exceeds what is left.
  long long tracks_left = kMaxSubtitleTracksInAll;
  // For the current page, told already reports the entries compared while searching; the loop
  // below then starts its own count.
  const std::vector<long long> chosen = chosenIndexes(driver, choice, count, detected, told);
  for (long long i : chosen) {
    ListedEpisode episode;
    episode.number = i + 1;
    episode.title = entryTitle(driver, i);
    for (Quality quality : detected.offered) {
      // As the detection counts: what a download could fetch, nothing else.
      std::optional<std::string> url = entryVideoUrl(driver, i, quality, detected.fields);
      // The test must precede the move, which dereferences url and empties its string.
      if (offersVideo(url)) episode.addresses.emplace_back(quality, std::move(*url));
    }
    episode.tracks = entrySubtitles(driver, i, &tracks_left);
    listing.episodes.push_back(std::move(episode));
    // Progress counts chosen episodes, not their numbers: for episodes 7 and 9 it reports 1 of 2,
    // then 2 of 2.
    if (told) told(static_cast<long long>(listing.episodes.size()), static_cast<long long>(chosen.size()));
  }
  return listing;
}

// Control characters are removed only in these lines; the listing itself keeps the page's text,
// which listingJson() writes out.
std::vector<std::string> listingLines(const CourseListing& listing) {
  std::vector<std::string> lines = {"课程: " + withoutControlCharacters(listing.course),
                                    bilingual("链接", "link") + ": " + withoutControlCharacters(listing.link),
                                    bilingual("共" + std::to_string(listing.course_episodes) + "集，列出" +
                                                  std::to_string(listing.episodes.size()) + "集",
                                              "episodes listed: " + std::to_string(listing.episodes.size()) + " of " +
                                                  std::to_string(listing.course_episodes))};
  for (const ListedEpisode& episode : listing.episodes) {
    std::vector<std::string> qualities, tracks;
    for (const auto& [quality, url] : episode.addresses) qualities.push_back(qualityLabel(quality));
    for (const auto& [name, url] : episode.tracks) tracks.push_back(withoutControlCharacters(name));
    lines.push_back("[第" + std::to_string(episode.number) + "集]" + withoutControlCharacters(episode.title));
    lines.push_back("    " + bilingual("画质", "qualities") + ": " + joined(qualities, " "));
    lines.push_back("    " + bilingual("字幕", "subtitles") + ": " + joined(tracks, ", "));
  }
  return lines;
}

std::string listingJson(const CourseListing& listing) {
  // The ordered type keeps keys in insertion order, and starting from array() makes an empty
  // listing print [] instead of null.
  nlohmann::ordered_json episodes = nlohmann::ordered_json::array();
  for (const ListedEpisode& episode : listing.episodes) {
    // Starting from object() gives an episode without addresses {} rather than null.
    nlohmann::ordered_json qualities = nlohmann::ordered_json::object();
    for (const auto& [quality, url] : episode.addresses)
      qualities[qualityInfo(quality).name] = url;
    nlohmann::ordered_json tracks = nlohmann::ordered_json::array();
    // Each inner brace pair starts with a string, so the library builds an object from them, not a
    // nested array.
    for (const auto& [name, url] : episode.tracks) tracks.push_back({{"name", name}, {"url", url}});
    episodes.push_back(
        {{"number", episode.number}, {"title", episode.title}, {"qualities", qualities}, {"tracks", tracks}});
  }
  const nlohmann::ordered_json document = {
      {"course", listing.course}, {"link", listing.link}, {"episodes", episodes}};
  // A page's text that is not UTF-8 must not end the listing.
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
