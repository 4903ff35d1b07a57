// file_regions.cpp: the region bookkeeping of one file and the cut rules of helping.
#include "download/file_regions.h"

#include <algorithm>

#include "download/range_plan.h"

namespace {

// Where a newcomer may start in r. A chunk in flight is left to its connection while other bytes
// remain; a longer stream (the first request's) is cut, and its connection then stops there. At
// the file's end (`last_bytes`) a chunk is cut too: its last few MiB would otherwise come on one
// connection alone, seconds on a host that caps each one.
std::uint64_t stealableFrom(const Region& r, bool last_bytes = false) {
  if (last_bytes) return r.received;
  // Never past the end: a stream cut earlier still asks for bytes beyond it.
  return std::min(r.end, r.requested_end > r.received + kChunkBytes ? r.received : std::max(r.received, r.requested_end));
}

}  // namespace

std::size_t FileRegions::start(std::uint64_t total, std::uint64_t from, bool ranges_ok, const FileIdentity& identity,
                              RegionOwner owner) {
  total_ = total;
  identity_ = identity;
  regions_ = {Region{from, from, total, owner, total}};
  ranges_ok_ = ranges_ok;
  return 0;
}

std::uint64_t FileRegions::resume(const PartState& state) {
  total_ = state.total;
  identity_ = state.identity;
  std::uint64_t missing = 0;
  for (const ByteRange& r : state.missing) {
    regions_.push_back({r.begin, r.begin, r.end, kNoOwner});
    missing += r.size();
  }
  split_ = ranges_ok_ = true;
  return state.total - missing;
}

void FileRegions::clear() {
  regions_.clear();
  total_.reset();
  identity_ = {};
}

RegionAsk FileRegions::ask(std::size_t index, RegionOwner owner) {
  Region& r = regions_[index];
  r.owner = owner;
  // Once split, a range is asked for in chunks, so another connection can take over the part not
  // asked for yet without cutting a connection.
  const std::uint64_t to = split_ ? std::min(r.end, r.received + kChunkBytes) : r.end;
  r.requested_end = to;
  RegionAsk result{index, {}, to};
  // A single stream over the whole file asks for it plainly, as a first request does; the last
  // range asks "from-", as a resumed .part does.
  if (ranges_ok_ || r.received > 0 || to != *total_)
    result.asked = {true, r.received, to == *total_ ? std::nullopt : std::optional<std::uint64_t>(to)};
  return result;
}

std::optional<RegionAsk> FileRegions::takeOpen(RegionOwner owner) {
  for (std::size_t i = 0; i < regions_.size(); ++i)
    if (regions_[i].owner == kNoOwner && regions_[i].received < regions_[i].end) return ask(i, owner);
  return std::nullopt;
}

std::optional<RegionAsk> FileRegions::cutForHelper(RegionOwner owner, const SaveState& save) {
  if (!ranges_ok_ || !split_) return std::nullopt;
  auto remaining = [this](bool last_bytes) {
    std::vector<ByteRange> ranges;
    for (const Region& r : regions_) ranges.push_back({r.owner != kNoOwner ? stealableFrom(r, last_bytes) : r.end, r.end});
    return ranges;
  };
  auto cut = chooseSplit(remaining(false));
  if (!cut) cut = chooseSplit(remaining(true));
  if (!cut) return std::nullopt;
  const std::uint64_t old_end = regions_[cut->index].end;
  regions_.push_back({cut->at, cut->at, old_end, kNoOwner});
  regions_[cut->index].end = cut->at;
  try {
    save(state());
  } catch (const std::exception&) {
    regions_.pop_back();
    regions_[cut->index].end = old_end;
    return std::nullopt;
  }
  return ask(regions_.size() - 1, owner);
}

int FileRegions::shareForHelpers(int helpers, const SaveState& save) {
  int open = 0;
  for (const Region& r : regions_) open += r.owner == kNoOwner && r.received < r.end;
  const int wanted = helpers - open;
  if (wanted <= 0) return open;
  // The largest range in flight is shared evenly among its owner and the newcomers.
  auto largestFor = [this](bool last_bytes) {
    std::optional<std::size_t> largest;
    for (std::size_t i = 0; i < regions_.size(); ++i)
      if (regions_[i].owner != kNoOwner && (!largest || regions_[i].end - stealableFrom(regions_[i], last_bytes) >
                                                regions_[*largest].end - stealableFrom(regions_[*largest], last_bytes)))
        largest = i;
    return largest;
  };
  std::optional<std::size_t> largest = largestFor(false);
  const bool last_bytes = !largest || regions_[*largest].end - stealableFrom(regions_[*largest]) < 2 * kMinPiece;
  if (last_bytes) largest = largestFor(true);
  if (!largest || regions_[*largest].end <= stealableFrom(regions_[*largest], last_bytes)) return open;
  const Region owner = regions_[*largest];
  const std::uint64_t from = stealableFrom(owner, last_bytes);
  std::vector<std::uint64_t> cuts = evenCuts({from, owner.end}, wanted + (from == owner.received ? 1 : 0));
  if (from != owner.received && owner.end - from >= kMinPiece) cuts.insert(cuts.begin(), from);
  if (cuts.empty()) return open;
  regions_[*largest].end = cuts.front();
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    const std::uint64_t end = k + 1 < cuts.size() ? cuts[k + 1] : owner.end;
    regions_.push_back({cuts[k], cuts[k], end, kNoOwner});
  }
  const bool was_split = split_;
  split_ = true;
  try {
    save(state());
  } catch (const std::exception&) {
    // Undone: without its state the .part must not get a second writer.
    regions_.resize(regions_.size() - cuts.size());
    regions_[*largest].end = owner.end;
    split_ = was_split;
    return -1;
  }
  return open + static_cast<int>(cuts.size());
}

std::size_t FileRegions::accept(std::size_t index, RegionOwner owner, std::size_t size) {
  if (index >= regions_.size() || regions_[index].owner != owner) return 0;
  Region& r = regions_[index];
  const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(size, r.end - r.received));
  r.received += take;
  return take;
}

void FileRegions::flushedTo(std::size_t index, std::uint64_t offset) { regions_[index].flushed = offset; }

bool FileRegions::release(std::size_t index, RegionOwner owner) {
  if (index >= regions_.size() || regions_[index].owner != owner) return false;
  Region& r = regions_[index];
  r.received = r.flushed;
  r.owner = kNoOwner;
  return true;
}

void FileRegions::refuseRanges(std::size_t index) {
  ranges_ok_ = false;
  if (index < regions_.size()) regions_[index].owner = kNoOwner;
}

bool FileRegions::cutShort(std::size_t index, std::uint64_t request_end) const {
  const Region& r = regions_[index];
  return r.received < std::min(r.end, request_end);
}

bool FileRegions::whole() const {
  return std::all_of(regions_.begin(), regions_.end(), [](const Region& r) { return r.flushed == r.end; });
}

std::uint64_t FileRegions::held() const {
  std::uint64_t missing = 0;
  for (const Region& r : regions_) missing += r.end - r.received;
  return total_ && *total_ > missing ? *total_ - missing : 0;
}

PartState FileRegions::state() const {
  PartState state{total_.value_or(0), {}, identity_};
  for (const Region& r : regions_) state.missing.push_back({r.flushed, r.end});
  return state;
}
