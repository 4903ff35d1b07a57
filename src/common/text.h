// text.h: small text helpers shared by the pure rules.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Splits at every occurrence of sep; empty pieces are kept ("a,,b" gives three).
std::vector<std::string> splitAll(const std::string& text, const std::string& sep);

// Replaces by "_" each character that can steer a terminal or hide a name's real order:
// controls (C0, DEL, C1) and the bidirectional overrides and isolates (U+202A-U+202E,
// U+2066-U+2069). Other text, invalid UTF-8 bytes included, stays as it is.
std::string withoutControlCharacters(const std::string& text);

// Text from outside (a server's header, a page's title or script error, a link, a file name) as it
// may reach the terminal: each line (the "\n" between lines kept) without control characters, as
// withoutControlCharacters gives it, and each byte that is no part of valid UTF-8 replaced by "_"
// too, since a lone 0x9B is a control sequence's start to some terminals. The one filter every
// line passes before it is printed; valid text (Chinese included) stays as it is.
std::string terminalText(const std::string& text);

// The longest start of text of at most max_bytes bytes that does not cut a UTF-8 character.
std::string cutUtf8(const std::string& text, std::size_t max_bytes);

// Columns the text takes on a terminal: East Asian wide and fullwidth characters 2, combining
// marks 0, everything else 1 (an invalid byte too).
std::size_t displayWidth(const std::string& text);

// The longest start of text that takes at most columns columns, not cutting a character.
std::string cutToWidth(const std::string& text, std::size_t columns);

// text in at most columns columns: whole when it fits, else its start and its end with "…"
// between them. A file name keeps its episode number ("[第12集]") and its extension whole, the
// title shortened in its middle, while the title has room for both its ends.
std::string elideMiddle(const std::string& text, std::size_t columns);

// Whether text is well-formed UTF-8: no stray or missing continuation bytes, no overlong forms,
// no surrogates, nothing past U+10FFFF.
bool isUtf8(const std::string& text);

// A browser's user agent as the same browser with a window sends it: "HeadlessChrome/156" becomes
// "Chrome/156", which video servers that refuse headless browsers take.
std::string withoutHeadless(const std::string& user_agent);

// line as lines of at most columns columns, broken only after ", ", "; " or ": ", the later lines
// indented by two blanks; a part wider than the room stays whole (the terminal wraps it).
std::vector<std::string> brokenBetweenParts(const std::string& line, std::size_t columns);
