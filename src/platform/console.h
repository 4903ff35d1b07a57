// console.h (platform): the parts of the console that differ per OS.
#pragma once

// Makes the console speak UTF-8 (a no-op where it already does), and makes a closed output a
// failed write rather than a signal (POSIX: SIGPIPE ignored).
void setupConsole();

// The console's output can no longer be written: one line on the error stream if it still
// works, the ending actions, then the program ends with status 1.
[[noreturn]] void consoleOutputClosed();

// Prints the press-any-key text and waits for one key on a terminal, or one byte of
// piped input; returns at once at end of input.
void pauseConsole();
