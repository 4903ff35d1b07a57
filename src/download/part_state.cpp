// part_state.cpp: the resume state of a download as text, and the checks that let it be trusted.
#include "download/part_state.h"

#include "common/messages.h"

#include <sstream>

namespace {
constexpr const char* kMagic = "coursedl-part 2";
constexpr const char* kOldMagic = "coursedl-part 1";

// A header value fits on one line of the state file.
bool oneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }
}  // namespace

FileIdentity identityOf(const std::string& etag_header, const std::string& last_modified, const std::string& url) {
  FileIdentity identity;
  // A weak ETag ("W/...") is not allowed in If-Range and says nothing about the bytes.
  if (etag_header.size() >= 2 && etag_header.front() == '"' && etag_header.back() == '"' && oneLine(etag_header))
    identity.etag = etag_header;
  if (oneLine(last_modified)) identity.last_modified = last_modified;
  if (oneLine(url)) identity.url = url;
  return identity;
}

std::string identityMismatch(const FileIdentity& kept, const FileIdentity& answered) {
  if (!kept.url.empty() && !answered.url.empty() && kept.url != answered.url)
    return bilingual("文件地址已变", "the address now leads to " + answered.url);
  // A validator that was given and is now missing vouches for nothing: the answer may come from
  // another file, or a back-end that cannot tell.
  const auto differs = [](const std::string& known, const std::string& now, const std::string& header) {
    if (known.empty() || known == now) return std::string();
    if (now.empty()) return bilingual("无法确认文件未变", "the answer has no " + header);
    return bilingual("文件已变", "the file changed: " + header + " " + now);
  };
  if (auto changed = differs(kept.etag, answered.etag, "ETag"); !changed.empty()) return changed;
  return differs(kept.last_modified, answered.last_modified, "Last-Modified");
}

std::string formatPartState(const PartState& state) {
  std::string text = std::string(kMagic) + "\ntotal " + std::to_string(state.total) + "\n";
  if (!state.identity.etag.empty()) text += "etag " + state.identity.etag + "\n";
  if (!state.identity.last_modified.empty()) text += "modified " + state.identity.last_modified + "\n";
  if (!state.identity.url.empty()) text += "url " + state.identity.url + "\n";
  for (const ByteRange& r : mergeRanges(state.missing))
    text += "missing " + std::to_string(r.begin) + " " + std::to_string(r.end) + "\n";
  return text;
}

std::optional<PartState> parsePartState(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || (line != kMagic && line != kOldMagic)) return std::nullopt;
  const bool with_identity = line == kMagic;
  PartState state;
  std::string word;
  if (!std::getline(in, line)) return std::nullopt;
  {
    std::istringstream fields(line);
    if (!(fields >> word >> state.total) || word != "total" || !(fields >> std::ws).eof()) return std::nullopt;
  }
  std::uint64_t last_end = 0;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    std::string* identity_field = key == "etag"       ? &state.identity.etag
                                  : key == "modified" ? &state.identity.last_modified
                                  : key == "url"      ? &state.identity.url
                                                      : nullptr;
    if (identity_field) {
      if (!with_identity || value.empty() || !identity_field->empty() || !state.missing.empty()) return std::nullopt;
      *identity_field = value;
      continue;
    }
    std::istringstream fields(line);
    ByteRange r;
    if (!(fields >> word >> r.begin >> r.end) || word != "missing" || !(fields >> std::ws).eof()) return std::nullopt;
    if (r.begin >= r.end || r.end > state.total || r.begin < last_end) return std::nullopt;
    last_end = r.end;
    state.missing.push_back(r);
  }
  return state;
}

bool stateFitsPart(const PartState& state, std::uint64_t part_size) {
  if (part_size > state.total) return false;
  // The received bytes are the gaps between the missing ranges; the last of them must end
  // inside the .part.
  std::uint64_t received_end = 0, at = 0;
  for (const ByteRange& r : state.missing) {
    if (r.begin > at) received_end = r.begin;
    at = r.end;
  }
  if (at < state.total) received_end = state.total;
  return received_end <= part_size;
}
