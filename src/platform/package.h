// package.h (platform): unpacking the resource files a packaged executable carries, per OS.
#pragma once

#include <string>

// The file of the running executable, as a path this process can open.
std::string ownExecutablePath();

// The resource files carried at the end of an executable (see package_format.h), unpacked
// into a fresh private folder under $TMPDIR (or the system's temporary folder; on Windows
// GetTempPathW) for as long as this object lives. The folder is also removed when SIGINT,
// SIGTERM or SIGHUP ends the program (Ctrl+C, Ctrl+Break or the console closing on Windows);
// dispositions that were SIG_IGN are left alone. One object at a time.
class UnpackedResources {
 public:
  // Does nothing when the executable carries no payload, unless required says it must.
  // Throws std::runtime_error, leaving no folder behind, when the payload is damaged,
  // missing though required, or cannot be written out.
  UnpackedResources(const std::string& executable, bool required);
  ~UnpackedResources();
  UnpackedResources(const UnpackedResources&) = delete;
  UnpackedResources& operator=(const UnpackedResources&) = delete;

  bool unpacked() const { return !folder_.empty(); }
  // The folder, ending with "/"; empty when nothing was unpacked.
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};
