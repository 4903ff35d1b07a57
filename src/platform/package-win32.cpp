// package-win32.cpp: reads the payload from the executable's own file and unpacks it into a private folder.
#include "platform/package.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>
#include <vector>

#include "package_format.h"
#include "platform/private_folder.h"
#include "platform/text-win32.h"
#include "utf8_path.h"

namespace {

namespace pf = package_format;

std::runtime_error unpackError(const std::string& what, DWORD code) {
  return std::runtime_error("无法解出程序附带的资源 (cannot unpack resources): " + what + ": " + windowsErrorText(code));
}

std::string readAt(std::ifstream& in, std::uint64_t offset, std::uint64_t length) {
  std::string bytes(length, '\0');
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  if (static_cast<std::uint64_t>(in.gcount()) != length)
    throw std::runtime_error("程序文件不完整 (the program file ended while its resources were read)");
  return bytes;
}

// Makes the fresh folder and lays the files into it.
std::unique_ptr<PrivateFolder> unpack(const std::vector<pf::File>& files) {
  const std::vector<std::string> folders = pf::foldersFor(files);
  // On a failure the folder goes with the object.
  auto folder = std::make_unique<PrivateFolder>("coursedl-");
  for (const std::string& d : folders) folder->makeFolder(d);
  for (const pf::File& f : files) folder->writeNewFile(f.name, f.bytes, f.mode);
  return folder;
}

}  // namespace

std::string ownExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    if (n < path.size()) {
      path.resize(n);
      return utf8FromWide(path);
    }
    path.resize(path.size() * 2);  // cut short: a long path
  }
}

UnpackedResources::UnpackedResources(const std::string& executable, bool required) {
  const std::string missing =
      "程序文件缺少附带的资源，文件可能不完整 (no resource payload at the end of the program file: truncated?)";
  std::ifstream in(pathFromUtf8(executable), std::ios::binary);
  if (!in) {
    // A plain program that cannot read its own file still runs as before.
    if (!required) return;
    throw unpackError("opening the program file " + executable, GetLastError());
  }
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  const std::optional<pf::Payload> payload =
      pf::findPayload(size, [&](std::uint64_t offset, std::uint64_t length) { return readAt(in, offset, length); });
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
