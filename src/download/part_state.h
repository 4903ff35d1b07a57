// part_state.h: what a split download keeps beside its .part so a later run can resume it (pure text rules).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "download/range_plan.h"

// The declared size of the file and the ranges of the .part that do not hold received bytes yet.
struct PartState {
  std::uint64_t total = 0;
  std::vector<ByteRange> missing;
  bool operator==(const PartState&) const = default;
};

// "coursedl-part 1\ntotal N\nmissing A B\n..." with the ranges merged and sorted.
std::string formatPartState(const PartState& state);

// Nothing unless the text is well-formed, every range lies inside the total and none overlap.
std::optional<PartState> parsePartState(const std::string& text);

// The name of the state beside "<final>.part".
inline std::string partStateSuffix() { return ".part.state"; }
