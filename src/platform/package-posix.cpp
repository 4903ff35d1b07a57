// package-posix.cpp: reads the payload from the executable's own file and unpacks it into a private folder.
#include "platform/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <vector>

#include "package_format.h"
#include "platform/private_folder.h"

namespace {

namespace pf = package_format;

std::runtime_error unpackError(const std::string& what, int err) {
  return std::runtime_error("无法解出程序附带的资源 (cannot unpack resources): " + what + ": " + std::strerror(err));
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

// Makes the fresh folder and lays the files into it, through the folder's own descriptor.
std::unique_ptr<PrivateFolder> unpack(const std::vector<pf::File>& files) {
  const std::vector<std::string> folders = pf::foldersFor(files);
  // On a failure the folder goes with the object.
  auto folder = std::make_unique<PrivateFolder>("coursedl-");
  for (const std::string& d : folders) folder->makeFolder(d);
  for (const pf::File& f : files) folder->writeNewFile(f.name, f.bytes, f.mode);
  return folder;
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
  const std::optional<pf::Payload> payload =
      pf::findPayload(size, [&](std::uint64_t offset, std::uint64_t length) { return readAt(fd, offset, length); });
  if (!payload) {
    if (required) throw std::runtime_error(missing);
    return;
  }
  const std::vector<pf::File> files = pf::readPayload(payload->bytes, payload->trailer);
  if (made_) throw std::logic_error("resources are already unpacked");
  made_ = unpack(files);
  folder_ = made_->path() + "/";
}

UnpackedResources::~UnpackedResources() = default;
