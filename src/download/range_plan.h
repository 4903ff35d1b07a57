// range_plan.h: how the bytes of one file are cut into ranges for several connections (pure).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Bytes [begin, end) of a file.
struct ByteRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint64_t size() const { return end > begin ? end - begin : 0; }
  bool operator==(const ByteRange&) const = default;
};

// Files smaller than this always travel on one connection.
constexpr std::uint64_t kSplitThreshold = 16u << 20;
// No connection is given less than this to fetch.
constexpr std::uint64_t kMinPiece = 1u << 20;

struct Split {
  std::size_t index = 0;    // which range is cut
  std::uint64_t at = 0;     // the first range keeps [begin, at), the new one is [at, end)
  bool operator==(const Split&) const = default;
};

// Cuts the largest of the ranges still to fetch in two halves, when each half keeps at least
// min_piece; the first of equal ones is taken.
std::optional<Split> chooseSplit(const std::vector<ByteRange>& remaining, std::uint64_t min_piece = kMinPiece);

// The cut points that share range among parts connections as evenly as whole bytes allow,
// fewer when a share would fall under min_piece; empty when it stays whole.
std::vector<std::uint64_t> evenCuts(ByteRange range, int parts, std::uint64_t min_piece = kMinPiece);

// Sorted, with touching and overlapping ranges merged and empty ones dropped.
std::vector<ByteRange> mergeRanges(std::vector<ByteRange> ranges);
