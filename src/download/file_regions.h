// file_regions.h: which bytes of one file are on disk, received, asked for and by which connection; the cuts that let idle connections help; the state file's view of it (a value class: no I/O, no locks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "download/part_state.h"
#include "download/response_check.h"

// The most a split file's connection asks for in one request.
constexpr std::uint64_t kChunkBytes = 4u << 20;

// Names the connection that fetches a range; kNoOwner: nobody, free to take.
using RegionOwner = unsigned;
constexpr RegionOwner kNoOwner = 0;

// Bytes [received, end) of a file still to come; flushed <= received: what is on disk.
struct Region {
  std::uint64_t flushed = 0;
  std::uint64_t received = 0;
  std::uint64_t end = 0;
  RegionOwner owner = kNoOwner;     // the connection fetching it
  std::uint64_t requested_end = 0;  // where the request in flight stops
};

// One request's share: a region and the bytes to ask for.
struct RegionAsk {
  std::size_t index = 0;
  AskedBytes asked;
  std::uint64_t request_end = 0;
};

class FileRegions {
 public:
  // Stores the state a cut must be on disk before a second writer may start; throws when it cannot.
  using SaveState = std::function<void(const PartState&)>;

  // One stream from `from` to total of the file identity names, fetched by owner; returns its region.
  std::size_t start(std::uint64_t total, std::uint64_t from, bool ranges_ok, const FileIdentity& identity = {},
                    RegionOwner owner = 1);
  // The ranges a state file says are missing, of the file it names; returns the bytes the .part
  // holds already.
  std::uint64_t resume(const PartState& state);
  // Nothing known any more: the next answer decides afresh.
  void clear();

  // The first range nobody fetches yet, now owner's.
  std::optional<RegionAsk> takeOpen(RegionOwner owner);
  // Cuts the range with the most bytes another connection can take over, for owner, once saved.
  std::optional<RegionAsk> cutForHelper(RegionOwner owner, const SaveState& save);
  // Shares the largest range in flight among its owner and up to `helpers` newcomers, once
  // saved; returns how many ranges are now open for them.
  int shareForHelpers(int helpers, const SaveState& save);

  // size bytes arrived for owner's region; returns how many of them belong to it (none when the
  // region is no longer owner's).
  std::size_t accept(std::size_t index, RegionOwner owner, std::size_t size);
  void flushedTo(std::size_t index, std::uint64_t offset);
  // Who may write what is one lookup: the region at index is owner's.
  bool owns(std::size_t index, RegionOwner owner) const {
    return index < regions_.size() && regions_[index].owner == owner;
  }
  // Owner's request on index ended: whatever was not written is asked for again. False when the
  // region is not owner's any more (a start over).
  bool release(std::size_t index, RegionOwner owner);
  // The server ignored a range: no more ranges, and index waits for a new owner.
  void refuseRanges(std::size_t index);
  // The .part has no holes any more (it was emptied).
  void forgetSplit() { split_ = false; }

  std::optional<std::uint64_t> total() const { return total_; }
  const FileIdentity& identity() const { return identity_; }
  const Region& at(std::size_t index) const { return regions_[index]; }
  bool rangesOk() const { return ranges_ok_; }
  // The request on index stopped before the bytes it asked for.
  bool cutShort(std::size_t index, std::uint64_t request_end) const;
  bool whole() const;
  // Bytes of the file received so far, written or not.
  std::uint64_t held() const;
  PartState state() const;

 private:
  RegionAsk ask(std::size_t index, RegionOwner owner);

  std::vector<Region> regions_;
  std::optional<std::uint64_t> total_;
  FileIdentity identity_;
  bool split_ = false;  // the .part has holes: its state file says where
  bool ranges_ok_ = false;
};
