// part_state.cpp: the resume state of a split download as text.
#include "download/part_state.h"

#include <sstream>

namespace {
constexpr const char* kMagic = "coursedl-part 1";
}

std::string formatPartState(const PartState& state) {
  std::string text = std::string(kMagic) + "\ntotal " + std::to_string(state.total) + "\n";
  for (const ByteRange& r : mergeRanges(state.missing))
    text += "missing " + std::to_string(r.begin) + " " + std::to_string(r.end) + "\n";
  return text;
}

std::optional<PartState> parsePartState(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return std::nullopt;
  PartState state;
  std::string word;
  if (!std::getline(in, line)) return std::nullopt;
  {
    std::istringstream fields(line);
    if (!(fields >> word >> state.total) || word != "total" || !(fields >> std::ws).eof()) return std::nullopt;
  }
  std::uint64_t last_end = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ByteRange r;
    if (!(fields >> word >> r.begin >> r.end) || word != "missing" || !(fields >> std::ws).eof()) return std::nullopt;
    if (r.begin >= r.end || r.end > state.total || r.begin < last_end) return std::nullopt;
    last_end = r.end;
    state.missing.push_back(r);
  }
  if (!in.eof()) return std::nullopt;
  return state;
}
