// watchdog-win32.cpp: nothing to do on Windows: the driver's Job object ends its processes
// whenever the program ends, a crash included.
#include "platform/watchdog.h"

void startWatchdog() {}
void watchProcessGroup(int) {}
void forgetProcessGroup(int) {}
void watchFolder(const std::string&) {}
void forgetFolder(const std::string&) {}
