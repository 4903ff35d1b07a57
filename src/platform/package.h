// package.h (platform): unpacking the resource files a packaged executable carries, per OS.
#pragma once

#include <memory>
#include <string>

#include "platform/private_folder.h"

// The file of the running executable, as a path this process can open.
std::string ownExecutablePath();

// The resource files carried at the end of an executable (see package_format.h), unpacked
// into a PrivateFolder "coursedl-XXXXXX" for as long as this object lives: removed on every
// way out, and the driver inside it is started from that very folder. One object at a time.
class UnpackedResources {
 public:
  // Does nothing when the executable carries no payload, unless required says it must.
  // Throws std::runtime_error, leaving no folder behind, when the payload is damaged,
  // missing though required, or cannot be written out, or the temporary folder is unsafe.
  UnpackedResources(const std::string& executable, bool required);
  ~UnpackedResources();
  UnpackedResources(const UnpackedResources&) = delete;
  UnpackedResources& operator=(const UnpackedResources&) = delete;

  bool unpacked() const { return !folder_.empty(); }
  // The folder, ending with "/"; empty when nothing was unpacked.
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::unique_ptr<PrivateFolder> made_;
};
