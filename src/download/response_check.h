// response_check.h: which HTTP responses are taken as the bytes that were asked for, and what to do with the others (pure).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "download/part_state.h"

// "bytes FIRST-LAST/TOTAL" or "bytes */TOTAL"; a "*" total stays unknown.
struct ContentRange {
  std::optional<std::uint64_t> first;  // absent in "bytes */TOTAL"
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
  bool operator==(const ContentRange&) const = default;
};
std::optional<ContentRange> parseContentRange(const std::string& text);

// What a request asked for: the whole file, or bytes from `from` up to `to` (exclusive; open when absent).
struct AskedBytes {
  bool ranged = false;
  std::uint64_t from = 0;
  std::optional<std::uint64_t> to;
};

// The parts of a response's head that decide.
struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string content_range;  // "" when absent
  FileIdentity identity = {};  // the validators it gave and the address after redirects
  double retry_after = 0;      // seconds a refusal (503, 429) asks to wait; 0 when not said
};

enum class Verdict {
  take,            // the body is the asked bytes
  take_from_zero,  // the range was ignored: the body is the whole file, written from its first byte
  already_whole,   // nothing is missing (416 at the end of the file)
  start_over,      // not trusted: drop what the .part holds and fetch the whole file again
  retry,           // a passing fault: try again later
  fail,            // this file cannot be had
};

struct Judgement {
  Verdict verdict = Verdict::fail;
  std::uint64_t total = 0;  // the file's declared size, for take, take_from_zero and already_whole
  std::string reason;       // for start_over, retry and fail
  bool operator==(const Judgement&) const = default;
};

// known_total: the file's size as an earlier answer declared it, when there was one; kept: what
// identified the file then. A range of another file (its address or validator changed) is not taken.
Judgement judgeResponse(const AskedBytes& asked, const ResponseHead& head, std::optional<std::uint64_t> known_total,
                      const FileIdentity& kept = {});
