// private_folder-posix.h: what the POSIX platform files share about private folders: removing a
// folder without following links.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// Removes everything inside the folder open as dir_fd, never following a link, then the folder
// itself, under whatever name it has now. dir_fd stays open.
void removeFolderTree(int dir_fd);

// Removes the (empty) folder at path when it is still the folder (device, inode) that was made
// there; false with errno set otherwise.
bool removeFolderIfSame(const std::string& path, dev_t dev, ino_t ino);
