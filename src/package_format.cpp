// package_format.cpp: reading and writing the payload and trailer of a packaged executable.
#include "package_format.h"

#include <algorithm>
#include <set>

#include <stdexcept>

namespace package_format {

namespace {

// Names and counts far above anything the packer writes: a bound keeps a damaged
// length from asking for absurd amounts of memory before the checksum is seen.
constexpr std::uint32_t kMaxNameLength = 4096;
constexpr std::uint32_t kMaxFiles = 100000;

// Writes the lowest byte first, so 300 in four bytes becomes 2C 01 00 00. Bits that do not fit in
// the given width are dropped without an error.
void putNumber(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Does no bounds check of its own: findTrailer fixes the size of its input first, and Reader calls
// need(). Each byte passes through unsigned char so that 0x80 and above is not sign-extended, and
// is widened to 64 bits before the shift, which can reach 56.
std::uint64_t getNumber(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return value;
}

std::runtime_error damaged(const std::string& what) {
  return std::runtime_error("程序文件附带的资源已损坏 (malformed resource payload: " + what + ")");
}

// Reads the payload front to back; every read is checked against what is left.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool atEnd() const { return at_ == data_.size(); }
  std::uint64_t number(int bytes) {
    need(bytes);
    std::uint64_t value = getNumber(data_, at_, bytes);
    at_ += bytes;
    return value;
  }
  // Returns a view into the payload, not a copy, so the payload has to outlive it.
  std::string_view bytes(std::uint64_t n) {
    need(n);
    std::string_view out = data_.substr(at_, n);
    at_ += n;
    return out;
  }

 private:
  void need(std::uint64_t n) const {
    // Compares with what is left instead of adding n to at_: a damaged 64-bit size near the
    // maximum would make that sum wrap and pass. at_ never exceeds the size, so the subtraction
    // cannot wrap.
    if (n > data_.size() - at_) throw damaged("a file runs past the end of the payload");
  }
  std::string_view data_;
  std::size_t at_ = 0;
};

}  // namespace

// The multiplication is meant to wrap modulo 2^64. Without the unsigned char cast, bytes from 0x80
// up would hash differently where char is signed, and a payload packed on one platform would fail
// on another. Empty input gives the starting constant.
std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The length is tested first, so a short tail yields nothing instead of making substr throw. The
// offsets 0, 8, 16 and 20 mirror the order in which encodeTrailer writes, with the magic at 24.
std::optional<Trailer> findTrailer(std::string_view tail) {
  if (tail.size() != kTrailerSize || tail.substr(kTrailerSize - kMagic.size()) != kMagic) return std::nullopt;
  Trailer t;
  t.payload_length = getNumber(tail, 0, 8);
  t.checksum = getNumber(tail, 8, 8);
  t.version = static_cast<std::uint32_t>(getNumber(tail, 16, 4));
  t.file_count = static_cast<std::uint32_t>(getNumber(tail, 20, 4));
  return t;
}

void checkTrailer(const Trailer& trailer, std::uint64_t file_size) {
  if (trailer.version != kVersion) {
    throw std::runtime_error("程序文件附带的资源格式不受支持 (resource format version " + std::to_string(trailer.version) +
                             ", this program reads version " + std::to_string(kVersion) + ")");
  }
  // The first test keeps the subtraction from wrapping on a tiny file. A 100-byte file, for
  // instance, can hold at most 68 bytes of payload.
  if (file_size < kTrailerSize || trailer.payload_length > file_size - kTrailerSize) {
    throw std::runtime_error("程序文件不完整 (resource payload of " + std::to_string(trailer.payload_length) +
                             " bytes is longer than the file: truncated?)");
  }
}

std::vector<File> readPayload(std::string_view payload, const Trailer& trailer) {
  if (payload.size() != trailer.payload_length) throw damaged("payload length differs from the trailer");
  // The checksum is compared before any length inside the payload is used, so accidental damage is
  // reported here and not as some odd parsing error.
  if (fnv1a64(payload) != trailer.checksum) {
    throw std::runtime_error("程序文件附带的资源已损坏 (resource payload checksum mismatch: altered or truncated file)");
  }
  if (trailer.file_count > kMaxFiles) throw damaged("too many files");
  std::vector<File> files;
  Reader in(payload);
  // The bytes decide when to stop, not the trailer's count, which is compared after the loop. An
  // empty payload is therefore valid when the count is 0.
  while (!in.atEnd()) {
    File f;
    const std::uint64_t name_length = in.number(4);
    if (name_length == 0 || name_length > kMaxNameLength) throw damaged("bad name length");
    f.name = std::string(in.bytes(name_length));
    f.mode = static_cast<std::uint32_t>(in.number(4));
    const std::uint64_t size = in.number(8);
    // The contents stay in the caller's payload while the name is copied: the returned files must
    // not be used after that buffer is gone.
    f.bytes = in.bytes(size);
    if (!isSafeName(f.name)) {
      throw std::runtime_error("程序文件附带的资源名称不安全 (resource name leaves the folder): \"" + f.name + "\"");
    }
    // Two entries with one name would unpack to the same path, so the second is refused.
    for (const File& seen : files) {
      if (seen.name == f.name) throw damaged("file \"" + f.name + "\" appears twice");
    }
    files.push_back(std::move(f));
  }
  if (files.size() != trailer.file_count) throw damaged("file count differs from the trailer");
  return files;
}

bool isSafeName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
  // A Windows build would read backslashes and drive letters as separators and roots.
  if (name.find('\\') != std::string_view::npos || name.find(':') != std::string_view::npos) return false;
  // Walks the parts between slashes. "a/b" passes; "a//b" and "a/" each produce an empty part and
  // fail, as does "a/../b".
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    const std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The field order and widths must match the reads in readPayload. A file "a" of 3 bytes takes 4 +
// 1 + 4 + 8 + 3 = 20 bytes.
void appendFile(std::string& payload, std::string_view name, std::uint32_t mode, std::string_view bytes) {
  putNumber(payload, name.size(), 4);
  payload.append(name);
  putNumber(payload, mode, 4);
  putNumber(payload, bytes.size(), 8);
  payload.append(bytes);
}

// The fields add up to 24 bytes and the magic to 8, exactly the kTrailerSize that findTrailer
// insists on.
std::string encodeTrailer(const Trailer& trailer) {
  std::string out;
  putNumber(out, trailer.payload_length, 8);
  putNumber(out, trailer.checksum, 8);
  putNumber(out, trailer.version, 4);
  putNumber(out, trailer.file_count, 4);
  out.append(kMagic);
  return out;
}

// Call it after the last appendFile, since any later change to the payload breaks the length and
// checksum. file_count is taken as given; readPayload rejects it if it is wrong.
Trailer trailerFor(std::string_view payload, std::uint32_t file_count) {
  Trailer t;
  t.payload_length = payload.size();
  t.checksum = fnv1a64(payload);
  t.version = kVersion;
  t.file_count = file_count;
  return t;
}

std::optional<Payload> findPayload(std::uint64_t file_size,
                                   const std::function<std::string(std::uint64_t, std::uint64_t)>& read_at) {
  if (file_size < kTrailerSize) return std::nullopt;
  const std::optional<Trailer> trailer = findTrailer(read_at(file_size - kTrailerSize, kTrailerSize));
  if (!trailer) return std::nullopt;
  // Must come before the second read: it proves that payload_length fits, so the offset below
  // cannot wrap. With a 1000-byte file and a 200-byte payload, the trailer is read at 968 and the
  // payload at 768. The checksum is left to readPayload.
  checkTrailer(*trailer, file_size);
  return Payload{*trailer, read_at(file_size - kTrailerSize - trailer->payload_length, trailer->payload_length)};
}

std::vector<std::string> foldersFor(const std::vector<File>& files) {
  std::set<std::string> needed;
  for (const File& f : files) {
    // Takes the prefix before each slash: "a/b/c.txt" adds "a" and "a/b", and a name without a
    // slash adds nothing. The set removes folders shared by several files.
    for (std::size_t slash = f.name.find('/'); slash != std::string::npos; slash = f.name.find('/', slash + 1)) {
      needed.insert(f.name.substr(0, slash));
    }
  }
  std::vector<std::string> folders(needed.begin(), needed.end());
  // Fewer slashes means a shallower folder, so parents precede their children. The stable sort
  // keeps the set's alphabetical order within one depth.
  std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') < std::count(b.begin(), b.end(), '/');
  });
  return folders;
}

}  // namespace package_format
