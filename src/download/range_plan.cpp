// range_plan.cpp: splitting and merging byte ranges.
#include "download/range_plan.h"

#include <algorithm>

// Plans how one file's bytes are shared out: chooseSplit halves the largest remaining range,
// evenCuts places several cuts in one range, and mergeRanges reduces a list to sorted, disjoint
// ranges.
std::optional<Split> chooseSplit(const std::vector<ByteRange>& remaining, std::uint64_t min_piece) {
  std::optional<std::size_t> largest;
  for (std::size_t i = 0; i < remaining.size(); ++i)
    if (!largest || remaining[i].size() > remaining[*largest].size()) largest = i;
  if (!largest) return std::nullopt;
  const ByteRange& range = remaining[*largest];
  // Even with min_piece 0 a range needs two bytes, so neither half is empty.
  if (range.size() < 2 * std::max<std::uint64_t>(min_piece, 1)) return std::nullopt;
  return Split{*largest, range.begin + range.size() / 2};
}

std::vector<std::uint64_t> evenCuts(ByteRange range, int parts, std::uint64_t min_piece) {
  const std::uint64_t size = range.size();
  std::uint64_t most = size / std::max<std::uint64_t>(min_piece, 1);
  std::uint64_t count = std::min<std::uint64_t>(parts < 1 ? 1 : static_cast<std::uint64_t>(parts), most);
  std::vector<std::uint64_t> cuts;
  // Multiplying before dividing spreads the remainder: 10 bytes from 0 in 3 parts are cut at 3 and
  // 6.
  for (std::uint64_t k = 1; k < count; ++k) cuts.push_back(range.begin + size * k / count);
  return cuts;
}

std::vector<ByteRange> mergeRanges(std::vector<ByteRange> ranges) {
  std::erase_if(ranges, [](const ByteRange& r) { return r.size() == 0; });
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  std::vector<ByteRange> merged;
  for (const ByteRange& r : ranges) {
    // Sorted by begin, r can only meet the last merged range; [0,5) and [5,9) become [0,9).
    if (!merged.empty() && r.begin <= merged.back().end)
      merged.back().end = std::max(merged.back().end, r.end);
    else
      merged.push_back(r);
  }
  return merged;
}
