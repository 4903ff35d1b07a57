// owner-win32.h: whose a file or folder is, for the Windows platform files: ours (the running
// user's, the administrators' or the system's) or another account's, and that account's name.
#pragma once

#include <string>
#include <vector>

// h: a handle opened with READ_CONTROL. Owned by the user running the program, the
// administrators or the system (Windows' root).
bool ownedByUsOrSystem(void* h);

// The owner's account as "DOMAIN\name", else its SID as text; "?" when it cannot be read.
std::string ownerName(void* h);

// The SID of the user running the program, as bytes; empty when it cannot be read.
std::vector<unsigned char> currentUserSid();
