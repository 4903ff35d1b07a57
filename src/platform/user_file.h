// user_file.h (platform): the files the user hands the program (a settings file, a batch of links,
// the browser to start): read only when regular and bounded, and trusted to steer the program only
// when no other account could have written them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/messages.h"

// The most a settings or batch file may hold: far beyond any real one, and a file that never
// ends (a device) is refused instead of filling the memory.
constexpr std::uint64_t kLargestUserFile = std::uint64_t{16} << 20;

// A file that steers the program (or a folder above it) that another account could have written;
// what() names it and says why. The run stops as for a bad command line.
struct OthersCanWrite : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Whether the file read must be the user's own (settings) or may be anyone's (a batch of links).
enum class FileTrust { Anyone, OwnOnly };

// The bytes of the file at path (UTF-8). Throws std::runtime_error naming path when it is not a
// regular file (a FIFO, a device or a folder: found out without ever waiting on it), holds more than
// kLargestUserFile, or cannot be read; with OwnOnly, OthersCanWrite as requireOwnFile says.
std::string readUserFile(const std::string& path, FileTrust trust);

// Throws OthersCanWrite when the file at path (a link followed to what it names), or a folder above
// it, could be changed by an account other than the user's and the system's: owned by another, or
// writable by others. Folders are judged up to the user's home folder when the file is in it, else
// up to the root; a shared folder whose sticky bit keeps others from renaming our entries passes.
// Windows: by each one's owner and access list. Nothing at path throws std::runtime_error.
void requireOwnFile(const std::string& path);

// The words of the refusals, for messages and tests.
inline const std::string kOthersCanWrite =
    bilingual("其他用户可以修改，不会使用", "another account can change it; not used");
inline const std::string kNotRegularUserFile = bilingual("不是普通文件", "not a regular file");
inline const std::string kUserFileTooLarge = bilingual("文件太大", "the file is too large");
