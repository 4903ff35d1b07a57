// package-posix.cpp: reads the payload from the executable's own file, unpacks it with mkdtemp, and removes it on exit or signal.
#include "platform/package.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <vector>

#include "package_format.h"
#include "platform/ending.h"

namespace {

namespace pf = package_format;

std::runtime_error unpackError(const std::string& what, int err) {
  return std::runtime_error("无法解出程序附带的资源 (cannot unpack resources): " + what + ": " + std::strerror(err));
}

// The unpack folder goes when an ending signal arrives; one folder at a time.
int g_ending_handle = 0;

void removeFolder(const std::string& folder) {
  forgetEnding(g_ending_handle);
  g_ending_handle = 0;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

std::string temporaryParent() {
  const char* env = std::getenv("TMPDIR");
  std::string parent = env && *env ? env : "/tmp";
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent;
}

std::string readAt(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string bytes(length, '\0');
  std::uint64_t done = 0;
  while (done < length) {
    const ssize_t n = pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw unpackError("reading the program file", errno);
    if (n == 0) throw std::runtime_error("程序文件不完整 (the program file ended while its resources were read)");
    done += static_cast<std::uint64_t>(n);
  }
  return bytes;
}

void writeFile(const std::string& path, const pf::File& file) {
  // O_EXCL and O_NOFOLLOW: only a file this run creates is ever written.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw unpackError(path, errno);
  std::size_t done = 0;
  while (done < file.bytes.size()) {
    const ssize_t n = write(fd, file.bytes.data() + done, file.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      throw unpackError(path, err);
    }
    done += static_cast<std::size_t>(n);
  }
  // The packed mode bits keep the driver runnable; only permission bits, never set-id.
  if (fchmod(fd, static_cast<mode_t>(file.mode & 0777)) != 0 || close(fd) != 0) throw unpackError(path, errno);
}

// Makes the fresh folder and lays the files into it; returns the folder without a final "/".
std::string unpack(const std::vector<pf::File>& files) {
  if (g_ending_handle != 0) throw std::logic_error("resources are already unpacked");

  // Every folder the names need, shallow before deep.
  std::set<std::string> needed;
  for (const pf::File& f : files) {
    for (std::size_t slash = f.name.find('/'); slash != std::string::npos; slash = f.name.find('/', slash + 1)) {
      needed.insert(f.name.substr(0, slash));
    }
  }
  std::vector<std::string> folders(needed.begin(), needed.end());
  std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') < std::count(b.begin(), b.end(), '/');
  });

  std::string pattern = temporaryParent() + "/coursedl-XXXXXX";
  {
    // No ending signal between mkdtemp and its clean-up being registered.
    EndingHold hold;
    if (!mkdtemp(pattern.data())) throw unpackError("mkdtemp " + pattern, errno);
    const std::string made = pattern;
    g_ending_handle = onEnding([made] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
  }
  const std::string root = pattern;

  try {
    for (const std::string& d : folders) {
      if (mkdir((root + "/" + d).c_str(), 0700) != 0) throw unpackError(root + "/" + d, errno);
    }
    for (const pf::File& f : files) writeFile(root + "/" + f.name, f);
  } catch (...) {
    removeFolder(root);
    throw;
  }
  return root;
}

}  // namespace

std::string ownExecutablePath() { return "/proc/self/exe"; }

UnpackedResources::UnpackedResources(const std::string& executable, bool required) {
  const std::string missing =
      "程序文件缺少附带的资源，文件可能不完整 (no resource payload at the end of the program file: truncated?)";
  const int fd = open(executable.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A plain program that cannot read its own file still runs as before.
    if (!required) return;
    throw unpackError("opening the program file " + executable, errno);
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};

  struct stat st {};
  if (fstat(fd, &st) != 0) throw unpackError("fstat " + executable, errno);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::optional<pf::Trailer> trailer;
  if (size >= pf::kTrailerSize) trailer = pf::findTrailer(readAt(fd, size - pf::kTrailerSize, pf::kTrailerSize));
  if (!trailer) {
    if (required) throw std::runtime_error(missing);
    return;
  }
  pf::checkTrailer(*trailer, size);
  const std::string payload = readAt(fd, size - pf::kTrailerSize - trailer->payload_length, trailer->payload_length);
  const std::vector<pf::File> files = pf::readPayload(payload, *trailer);
  folder_ = unpack(files) + "/";
}

UnpackedResources::~UnpackedResources() {
  if (folder_.empty()) return;
  removeFolder(folder_.substr(0, folder_.size() - 1));
}
