// terminal-win32.cpp: UTF-16 in and out of a Windows console, plain UTF-8 bytes through pipes, and the one-key pause.
#include "platform/terminal.h"

#include <windows.h>
#include <conio.h>
#include <shellapi.h>

#include <algorithm>
#include <iostream>

#include "common/messages.h"
#include "platform/ending.h"
#include "platform/text-win32.h"

namespace {

bool isConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// On a console, printf of UTF-8 comes out in the console's code page; WriteConsoleW does not.
// False when the output can no longer be written.
bool writeTo(DWORD which, std::ostream& stream, const std::string& text) {
  if (!isConsole(which)) {
    stream << text << std::flush;
    return static_cast<bool>(stream);
  }
  stream.flush();
  const std::wstring wide = wideFromUtf8(text);
  const HANDLE handle = GetStdHandle(which);
  std::size_t done = 0;
  while (done < wide.size()) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
    if (!WriteConsoleW(handle, wide.data() + done, piece, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

// One line typed at the console, through ReadConsoleW; false at end of input (Ctrl+Z first
// on the line, as the C runtime reads it, or a failed read).
bool readTypedLine(std::string& line) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring typed;
  wchar_t buffer[512];
  while (true) {
    DWORD got = 0;
    if (!ReadConsoleW(input, buffer, static_cast<DWORD>(std::size(buffer)), &got, nullptr) || got == 0) {
      if (typed.empty()) return false;
      break;
    }
    typed.append(buffer, got);
    if (typed.back() == L'\n') break;
  }
  if (!typed.empty() && typed.front() == L'\x1a') return false;
  if (!typed.empty() && typed.back() == L'\n') typed.pop_back();
  if (!typed.empty() && typed.back() == L'\r') typed.pop_back();
  line = utf8FromWide(typed);
  return true;
}

}  // namespace

std::vector<std::string> programArguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; wide && i < count; ++i) args.push_back(utf8FromWide(wide[i]));
  if (wide) LocalFree(wide);
  return args;
}

void consoleOutputClosed() {
  writeTo(STD_ERROR_HANDLE, std::cerr, consoleClosedLine());
  endAfterEndingActions(1);
}

void setupConsole() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
}

bool writeConsoleOutput(const std::string& text) { return writeTo(STD_OUTPUT_HANDLE, std::cout, text); }

void writeConsoleError(const std::string& text) { writeTo(STD_ERROR_HANDLE, std::cerr, text); }

bool readConsoleLine(std::string& line) {
  if (isConsole(STD_INPUT_HANDLE)) return readTypedLine(line);
  return static_cast<bool>(std::getline(std::cin, line));
}

void pauseConsole() {
  writeConsoleOutput(kPauseText);
  if (isConsole(STD_INPUT_HANDLE)) {
    // One key, without Enter and without echo, as the shell's "pause" takes it.
    _getwch();
  } else {
    // Piped input: one byte through the same buffered stream the answers came from.
    std::cin.get();
  }
  writeConsoleOutput("\n");
}

std::optional<TerminalSize> outputTerminalSize() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!isConsole(STD_OUTPUT_HANDLE) || !GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
    return std::nullopt;
  return TerminalSize{info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1};
}

void eraseLinesAbove(int count) {
  // The cursor's own call and plain blanks, no FillConsoleOutputCharacterW and no escape
  // sequences: every Windows console takes these, and wine's console passes a cursor move on to
  // its terminal as a relative one, where a fill is sent as an absolute row (rows that are off
  // once a line of Chinese has wrapped) and escape sequences are written as text.
  std::cout.flush();
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(out, &info)) return;
  const COORD from{0, static_cast<SHORT>(std::max(0, info.dwCursorPosition.Y - count))};
  // Each drawn row blanked but its last column, which no live line reaches (a write there
  // would wrap), then the cursor's row up to the cursor.
  const std::wstring row(static_cast<std::size_t>(std::max<SHORT>(0, info.dwSize.X - 1)), L' ');
  std::wstring blank;
  for (int y = from.Y; y < info.dwCursorPosition.Y; ++y) blank += row + L"\n";
  blank.append(static_cast<std::size_t>(info.dwCursorPosition.X), L' ');
  SetConsoleCursorPosition(out, from);
  DWORD written = 0;
  if (!blank.empty()) WriteConsoleW(out, blank.data(), static_cast<DWORD>(blank.size()), &written, nullptr);
  SetConsoleCursorPosition(out, from);
}

bool consoleClosesWithProgram() {
  // A console opened from a shell holds the shell too. No console at all (output piped) counts as
  // closing: nobody would see the lines otherwise, and a piped input ends the pause at once.
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) <= 1;
}
