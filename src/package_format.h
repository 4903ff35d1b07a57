// package_format.h: the layout of the resource files appended to a packaged executable.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A packaged executable is the program, then the payload, then a fixed trailer:
//   payload, per file:  u32 name length, name, u32 mode bits, u64 size, the bytes
//   trailer (32 bytes): u64 payload length, u64 FNV-1a-64 of the payload,
//                       u32 format version, u32 file count, 8-byte magic
// Numbers are little-endian; names are relative and "/"-separated. The magic ends the
// file, so a plain executable is told apart by its last bytes alone.
namespace package_format {

constexpr std::size_t kTrailerSize = 32;
constexpr std::uint32_t kVersion = 1;
constexpr std::string_view kMagic{"CDLPACK\n", 8};

struct Trailer {
  std::uint64_t payload_length = 0;
  std::uint64_t checksum = 0;
  std::uint32_t version = 0;
  std::uint32_t file_count = 0;
};

struct File {
  std::string name;
  std::uint32_t mode = 0;  // permission bits as packed
  std::string_view bytes;  // inside the payload it was read from
};

std::uint64_t fnv1a64(std::string_view bytes);

// The trailer held by the last kTrailerSize bytes of a file, or nothing when they end
// without the magic (a plain executable, or one cut short).
std::optional<Trailer> findTrailer(std::string_view tail);

// Throws std::runtime_error when the trailer cannot describe a payload of a file of
// file_size bytes: another format version, or a payload longer than the file.
void checkTrailer(const Trailer& trailer, std::uint64_t file_size);

// The files of a payload, after checking its checksum, its file count and every name;
// throws std::runtime_error naming the fault.
std::vector<File> readPayload(std::string_view payload, const Trailer& trailer);

// The payload at the end of a file of file_size bytes, read through read_at(offset, length), with
// its trailer; nothing when the file ends without one. Throws as checkTrailer does.
struct Payload {
  Trailer trailer;
  std::string bytes;
};
std::optional<Payload> findPayload(std::uint64_t file_size,
                                   const std::function<std::string(std::uint64_t offset, std::uint64_t length)>& read_at);

// Every folder the files' names need, shallow before deep, so each can be made in order.
std::vector<std::string> foldersFor(const std::vector<File>& files);

// Whether a name stays inside the folder it is unpacked into: relative, with no empty,
// "." or ".." parts.
bool isSafeName(std::string_view name);

// Writing, for the packer and for tests that need hand-made payloads. appendFile does
// not check the name, so a test can build a payload the reader must refuse.
void appendFile(std::string& payload, std::string_view name, std::uint32_t mode, std::string_view bytes);
std::string encodeTrailer(const Trailer& trailer);
// The trailer that describes payload as it stands.
Trailer trailerFor(std::string_view payload, std::uint32_t file_count);

}  // namespace package_format
