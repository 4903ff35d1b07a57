// owner-posix.cpp: the running user's or root's, and the names of other accounts.
#include "platform/owner-posix.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

bool ownedByUsOrRoot(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

std::string accountName(uid_t owner) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(owner, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr && found->pw_name)
    return found->pw_name;
  return "uid " + std::to_string(owner);
}
