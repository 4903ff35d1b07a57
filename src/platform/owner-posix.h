// owner-posix.h: whose a file or folder is, for the POSIX platform files: ours (the running user's
// or root's) or another account's, and that account's name for a message.
#pragma once

#include <sys/types.h>

#include <string>

// Owned by the user running the program or by root: nobody else can have planted it.
bool ownedByUsOrRoot(uid_t owner);

// The account's login name, or "uid N" when it has none.
std::string accountName(uid_t owner);
