// temp_folder.h (platform): a private temporary folder that lives for one scope, per OS.
#pragma once

#include <string>

// A fresh owner-only folder under the system's temporary folder ($TMPDIR, else /tmp), removed
// with everything in it when the object ends, and also when an ending signal ends the program.
class PrivateTempFolder {
 public:
  explicit PrivateTempFolder(const std::string& prefix);
  ~PrivateTempFolder();
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int ending_handle_ = 0;
};
