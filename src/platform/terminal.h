// terminal.h: the program's own arguments and the console's streams as the OS gives them: UTF-8 text out and in, the pause, the terminal's size and its cursor.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The program's arguments after its own name, as UTF-8 (Windows hands main them in the
// ANSI code page, so they are read again from the UTF-16 command line there).
std::vector<std::string> programArguments(int argc, char** argv);

// Makes the console speak UTF-8 (a no-op where it already does), and makes a closed output a
// failed write rather than a signal (POSIX: SIGPIPE ignored).
void setupConsole();

// Writes UTF-8 text to standard output (or the error stream) and flushes it; false when the
// output can no longer be written. On a Windows console the text goes in as UTF-16, so Chinese
// shows whatever the code page.
bool writeConsoleOutput(const std::string& text);
void writeConsoleError(const std::string& text);

// Reads one line of input as UTF-8, without its "\n"; false at end of input.
bool readConsoleLine(std::string& line);

// The console's output can no longer be written: one line on the error stream if it still
// works, the ending actions, then the program ends with status 1.
[[noreturn]] void consoleOutputClosed();

// Prints the press-any-key text and waits for one key on a terminal, or one byte of
// piped input; returns at once at end of input.
void pauseConsole();

// Whether the console window closes when this program ends: on Windows when the program is its
// console's only process (a file dropped on it in Explorer, a double-click), so a last pause lets
// its lines be read; never elsewhere, where a terminal outlives the programs it runs.
bool consoleClosesWithProgram();

// The terminal standard output writes to: its visible columns and rows.
struct TerminalSize {
  int columns = 0;
  int rows = 0;
};

// The size of standard output's terminal (a Windows console included); nothing when it is not
// one (a pipe, a file).
std::optional<TerminalSize> outputTerminalSize();

// On standard output's terminal: moves the cursor to the start of the line count lines up and
// blanks from there to the end of what was drawn, so the live lines drawn last can be replaced.
void eraseLinesAbove(int count);
