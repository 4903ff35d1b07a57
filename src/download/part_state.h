// part_state.h: what a download keeps beside its .part so a later run can resume it: the remote
// file it came from and the ranges still missing (pure text rules).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "download/range_plan.h"

// What tells the remote file apart from another version of it: a resumed range is taken only
// from the same one. Empty texts are unknown.
struct FileIdentity {
  std::string etag;           // a strong ETag; a weak one cannot vouch for bytes
  std::string last_modified;  // the Last-Modified date, as the server wrote it
  std::string url;            // the address after redirects
  bool operator==(const FileIdentity&) const = default;
  // What If-Range carries: the strong ETag, else the date; "" when the server gave neither.
  std::string validator() const { return etag.empty() ? last_modified : etag; }
};

// The identity of the file an answer comes from, read from its headers and its final address.
FileIdentity identityOf(const std::string& etag_header, const std::string& last_modified, const std::string& url);

// Why an answer's file is not the one a .part holds bytes of, or "" when nothing says so. A
// validator kept and missing from the answer is a mismatch; one the answer adds is not.
std::string identityMismatch(const FileIdentity& kept, const FileIdentity& answered);

// The declared size of the file, what identifies it, and the ranges of the .part that do not
// hold received bytes yet.
struct PartState {
  std::uint64_t total = 0;
  std::vector<ByteRange> missing;
  FileIdentity identity = {};
  bool operator==(const PartState&) const = default;
};

// "coursedl-part 2\ntotal N\netag E\nmodified M\nurl U\nmissing A B\n..." with the ranges merged
// and sorted; unknown identity lines are left out.
std::string formatPartState(const PartState& state);

// Nothing unless the text is well-formed, every range lies inside the total and none overlap.
// The older "coursedl-part 1" text (no identity) is read as a file with no validator.
std::optional<PartState> parsePartState(const std::string& text);

// The state agrees with a .part of part_size bytes: the .part is no longer than the file and every
// byte the state calls received lies within it.
bool stateFitsPart(const PartState& state, std::uint64_t part_size);

// The name of the state beside "<final>.part".
inline std::string partStateSuffix() { return ".part.state"; }
