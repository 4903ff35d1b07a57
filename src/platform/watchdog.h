// watchdog.h (platform): a small process, started first, that ends the driver and removes the
// program's temporary folders when the program dies without cleaning up (a crash, SIGKILL), per OS.
#pragma once

#include <string>

// Starts the watchdog; call first in main, before any thread. When the program ends in any way,
// the watchdog ends the process groups and removes the folders that it was told about and not
// told to forget, then ends itself. Without it (tests, a failure to start it) the calls below do
// nothing. Windows: a job object that ends its processes with the program does this work.
void startWatchdog();

// Told by the platform code as it goes; safe from any thread.
void watchProcessGroup(int pid);
void forgetProcessGroup(int pid);
// The folder's identity is taken now: a different folder found under that name later is left alone.
void watchFolder(const std::string& path);
void forgetFolder(const std::string& path);
