// private_folder.h (platform): fresh owner-only folders under the temporary folder, made so that
// other users can neither replace nor reach into them, and removed on every way out, per OS.
#pragma once

#include <optional>
#include <string>

#include "platform/process.h"

// The folder to make temporary folders in: $TMPDIR, or the system's temporary folder. Throws
// when other users could rename or replace what is made there: a folder that others can write
// into without the sticky bit, or one that belongs to another user than us or root.
std::string checkedTemporaryParent();

// A fresh folder "<prefix>XXXXXX" under checkedTemporaryParent(), only its owner can enter,
// held open while the object lives. It is removed with everything in it when the object goes,
// when an ending signal ends the program, or by the watchdog when the program dies otherwise.
// Removing it removes this folder even if its name has come to mean another folder since
// (another user renamed it and made a new one).
class PrivateFolder {
 public:
  // owner: hand the folder over to that account (the browser's folder when we run as root).
  // max_length: the folder's path is at most that long (0: no limit); when the temporary folder's
  // is too long for that, /tmp is taken when it passes the same checks, else this throws.
  explicit PrivateFolder(const std::string& prefix, const std::optional<Account>& owner = std::nullopt,
                         std::size_t max_length = 0);
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  // The folder's name when it was made, without a final "/".
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int handle_ = -1;
  int ending_handle_ = 0;
};
