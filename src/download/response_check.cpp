// response_check.cpp: the rules that tell a usable HTTP response from one that is not.
#include "download/response_check.h"

#include <charconv>

#include "common/messages.h"
#include "download/retry_policy.h"

namespace {

// Reads text[begin, end) as a decimal number and accepts it only if the whole span is digits: an
// empty span, "12x", a sign or a value beyond 64 bits gives nullopt.
std::optional<std::uint64_t> number(const std::string& text, std::size_t begin, std::size_t end) {
  if (begin >= end) return std::nullopt;
  std::uint64_t value = 0;
  auto result = std::from_chars(text.data() + begin, text.data() + end, value);
  if (result.ec != std::errc() || result.ptr != text.data() + end) return std::nullopt;
  return value;
}

Judgement failWith(Verdict verdict, std::string reason) { return {verdict, 0, std::move(reason)}; }

}  // namespace

// Splits at the slash, then at the dash: "bytes 0-499/1200" gives first 0, last 499, total 1200.
// Malformed text gives nullopt, never a half-filled range.
std::optional<ContentRange> parseContentRange(const std::string& text) {
  const std::string unit = "bytes ";
  if (text.compare(0, unit.size(), unit) != 0) return std::nullopt;
  const std::size_t slash = text.find('/', unit.size());
  if (slash == std::string::npos) return std::nullopt;
  ContentRange range;
  if (text.compare(slash + 1, std::string::npos, "*") != 0) {
    range.total = number(text, slash + 1, text.size());
    if (!range.total) return std::nullopt;
  }
  if (text.compare(unit.size(), slash - unit.size(), "*") == 0) {
    if (!range.total) return std::nullopt;  // "bytes */*" says nothing
    return range;
  }
  const std::size_t dash = text.find('-', unit.size());
  // A dash found only after the slash belongs to the total, not to the range.
  if (dash == std::string::npos || dash > slash) return std::nullopt;
  range.first = number(text, unit.size(), dash);
  auto last = number(text, dash + 1, slash);
  if (!range.first || !last || *last < *range.first) return std::nullopt;
  range.last = *last;
  // last is inclusive, so a total of 1200 allows 1199 at most.
  if (range.total && *range.total <= range.last) return std::nullopt;
  return range;
}

// Decides by status first. A 206 must then pass each check in turn, and the first mismatch names
// the reason; a partial body that does not fit exactly leads to start_over, since its bytes could
// not be joined to those already held.
Judgement judgeResponse(const AskedBytes& asked, const ResponseHead& head, std::optional<std::uint64_t> known_total,
                      const FileIdentity& kept) {
  const std::string http = "HTTP " + std::to_string(head.status);
  if (head.status == 200) {
    if (!head.content_length) return failWith(Verdict::fail, bilingual("服务器未给出文件大小", "no content-length"));
    // A 200 carries the whole file even when a range was asked for, so its length is the file's
    // total and writing restarts at zero.
    return {asked.ranged ? Verdict::take_from_zero : Verdict::take, *head.content_length, ""};
  }
  if (head.status == 206) {
    if (!asked.ranged)
      return failWith(Verdict::fail, http + " " + bilingual("回答了未请求的范围", "a range that was not asked for"));
    auto range = parseContentRange(head.content_range);
    const std::string shown = "Content-Range \"" + head.content_range + "\"";
    if (!range || !range->first || !range->total)
      return failWith(Verdict::start_over, http + " " + bilingual("范围无法识别", "unreadable " + shown));
    // Made exclusive to compare with asked.to. It cannot wrap, as parsing already required last to
    // be below total.
    const std::uint64_t end = range->last + 1;
    if (*range->first != asked.from)
      return failWith(Verdict::start_over, http + " " + bilingual("范围起点不符", shown + " does not start where asked"));
    // An open request must reach the file's end: asked from 500, "bytes 500-1199/1200" gives end
    // 1200, which equals the total.
    if (end != asked.to.value_or(*range->total))
      return failWith(Verdict::start_over, http + " " + bilingual("范围终点不符", shown + " does not end where asked"));
    if (known_total && *known_total != *range->total)
      return failWith(Verdict::start_over, http + " " + bilingual("文件大小已变", "the file's size changed: " + shown));
    // The body must be as long as the range, 700 bytes in that example; an absent length is
    // accepted.
    if (head.content_length && *head.content_length != end - *range->first)
      return failWith(Verdict::start_over, http + " " + bilingual("长度与范围不符", "content-length differs from " + shown));
    if (auto changed = identityMismatch(kept, head.identity); !changed.empty())
      return failWith(Verdict::start_over, http + " " + changed);
    return {Verdict::take, *range->total, ""};
  }
  if (head.status == 416) {
    auto range = parseContentRange(head.content_range);
    if (asked.ranged && !asked.to && range && !range->first && range->total == asked.from &&
        (!known_total || *known_total == asked.from) && identityMismatch(kept, head.identity).empty())
      return {Verdict::already_whole, asked.from, ""};
    return failWith(Verdict::start_over, http + " " + bilingual("范围不可满足", "range not satisfiable"));
  }
  if (isRetryableStatus(head.status)) return failWith(Verdict::retry, http);
  return failWith(Verdict::fail, http);
}
