// watchdog-win32.cpp: no watchdog on Windows: the driver's Job object ends its processes whenever
// the program ends, a crash included (a folder left by a crash stays in the user's temporary folder).
#include "platform/watchdog.h"

void startWatchdog() {}
void watchProcessGroup(int) {}
void forgetProcessGroup(int) {}
void watchFolder(const std::string&) {}
void forgetFolder(const std::string&) {}
