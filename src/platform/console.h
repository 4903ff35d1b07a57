// console.h (platform): the parts of the console that differ per OS.
#pragma once

// Makes the console speak UTF-8 (a no-op where it already does).
void setupConsole();

// Prints the press-any-key text and waits for one key on a terminal, or one byte of
// piped input; returns at once at end of input.
void pauseConsole();
