// text.cpp: small text helpers shared by the pure rules.
#include "common/text.h"

#include <utility>

std::vector<std::string> splitAll(const std::string& text, const std::string& sep) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + sep.size())
    pieces.push_back(text.substr(start, at - start));
  pieces.push_back(text.substr(start));
  return pieces;
}

std::string withoutControlCharacters(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = byte(i);
    if (c < 0x20 || c == 0x7f) {  // C0 and DEL
      out += '_';
      ++i;
    } else if (c == 0xc2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9f) {  // C1: U+0080-U+009F
      out += '_';
      i += 2;
    } else if (c == 0xe2 && byte(i + 1) == 0x80 && byte(i + 2) >= 0xaa && byte(i + 2) <= 0xae) {  // U+202A-U+202E
      out += '_';
      i += 3;
    } else if (c == 0xe2 && byte(i + 1) == 0x81 && byte(i + 2) >= 0xa6 && byte(i + 2) <= 0xa9) {  // U+2066-U+2069
      out += '_';
      i += 3;
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  return out;
}

std::string cutUtf8(const std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

namespace {

// One character of UTF-8 at i: its code point (an invalid byte stands for itself) and its length.
std::pair<char32_t, std::size_t> codePointAt(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  const unsigned char c = byte(i);
  const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  if (length <= 1 || i + length > text.size()) return {c, 1};
  char32_t point = c & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return {c, 1};
    point = (point << 6) | (byte(i + k) & 0x3f);
  }
  return {point, length};
}

std::size_t columnsOf(char32_t c) {
  if ((c >= 0x300 && c <= 0x36f) || (c >= 0x200b && c <= 0x200f) || (c >= 0xfe00 && c <= 0xfe0f)) return 0;
  const bool wide = (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0x303e) || (c >= 0x3041 && c <= 0x33ff) ||
                    (c >= 0x3400 && c <= 0x4dbf) || (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xa000 && c <= 0xa4cf) ||
                    (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0xfe30 && c <= 0xfe4f) ||
                    (c >= 0xff00 && c <= 0xff60) || (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x1f300 && c <= 0x1f64f) ||
                    (c >= 0x1f900 && c <= 0x1f9ff) || (c >= 0x20000 && c <= 0x3fffd);
  return wide ? 2 : 1;
}

}  // namespace

std::string terminalText(const std::string& text) {
  std::string valid;
  valid.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = codePointAt(text, i).second;
    if (length == 1 && static_cast<unsigned char>(text[i]) >= 0x80)
      valid += '_';
    else
      valid.append(text, i, length);
    i += length;
  }
  std::string out;
  out.reserve(valid.size());
  std::size_t start = 0;
  for (std::size_t end; (end = valid.find('\n', start)) != std::string::npos; start = end + 1)
    out += withoutControlCharacters(valid.substr(start, end - start)) + "\n";
  return out + withoutControlCharacters(valid.substr(start));
}

std::size_t displayWidth(const std::string& text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto [point, length] = codePointAt(text, i);
    columns += columnsOf(point);
    i += length;
  }
  return columns;
}

std::string cutToWidth(const std::string& text, std::size_t columns) {
  std::size_t used = 0, i = 0;
  while (i < text.size()) {
    const auto [point, length] = codePointAt(text, i);
    if (used + columnsOf(point) > columns) break;
    used += columnsOf(point);
    i += length;
  }
  return text.substr(0, i);
}

namespace {

// The longest end of text that takes at most columns columns, not cutting a character.
std::string endToWidth(const std::string& text, std::size_t columns) {
  std::vector<std::pair<std::size_t, std::size_t>> points;  // offset, columns
  for (std::size_t i = 0; i < text.size();) {
    const auto [point, length] = codePointAt(text, i);
    points.emplace_back(i, columnsOf(point));
    i += length;
  }
  std::size_t used = 0, start = text.size();
  for (auto p = points.rbegin(); p != points.rend() && used + p->second <= columns; ++p) {
    used += p->second;
    start = p->first;
  }
  return text.substr(start);
}

// The start and end of text in columns, "…" between them; the start when there is no room for both.
std::string startAndEnd(const std::string& text, std::size_t columns) {
  const std::string dots = "\u2026";
  if (columns < 3) return cutToWidth(text, columns);
  const std::size_t room = columns - 1;
  const std::string head = cutToWidth(text, (room + 1) / 2);
  return head + dots + endToWidth(text, room - displayWidth(head));
}

}  // namespace

std::string elideMiddle(const std::string& text, std::size_t columns) {
  if (displayWidth(text) <= columns) return text;
  // A file name's episode number ("[第12集]") and its extension stay whole while the title has
  // room for a piece of its start and its end.
  std::size_t prefix_end = 0;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close != std::string::npos && close < 24) prefix_end = close + 1;
  }
  const std::size_t dot = text.rfind('.');
  const std::size_t suffix_start = dot != std::string::npos && dot > prefix_end && text.size() - dot <= 8 ? dot : text.size();
  const std::string prefix = text.substr(0, prefix_end), suffix = text.substr(suffix_start);
  const std::string title = text.substr(prefix_end, suffix_start - prefix_end);
  const std::size_t kept = displayWidth(prefix) + displayWidth(suffix);
  if (kept + 3 <= columns && !title.empty()) return prefix + startAndEnd(title, columns - kept) + suffix;
  return startAndEnd(text, columns);
}

bool isUtf8(const std::string& text) {
  const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const auto continuation = [&](std::size_t i) { return (byte(i) & 0xc0) == 0x80; };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = byte(i);
    const unsigned char next = byte(i + 1);
    std::size_t length = 0;
    if (c < 0x80) length = 1;
    else if (c >= 0xc2 && c <= 0xdf) length = 2;
    else if (c == 0xe0) length = next >= 0xa0 ? 3 : 0;                   // no overlong form
    else if (c == 0xed) length = next <= 0x9f ? 3 : 0;                   // no surrogate
    else if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef) length = 3;
    else if (c == 0xf0) length = next >= 0x90 ? 4 : 0;                   // no overlong form
    else if (c >= 0xf1 && c <= 0xf3) length = 4;
    else if (c == 0xf4) length = next <= 0x8f ? 4 : 0;                   // nothing past U+10FFFF
    if (length == 0) return false;
    for (std::size_t k = 1; k < length; ++k)
      if (!continuation(i + k)) return false;
    i += length;
  }
  return true;
}

std::string withoutHeadless(const std::string& user_agent) {
  std::string agent = user_agent;
  for (std::size_t at; (at = agent.find("Headless")) != std::string::npos;) agent.erase(at, 8);
  return agent;
}

std::vector<std::string> brokenBetweenParts(const std::string& line, std::size_t columns) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if ((line[i] == ',' || line[i] == ';' || line[i] == ':') && line[i + 1] == ' ') {
      parts.push_back(line.substr(start, i + 2 - start));
      start = i + 2;
    }
  }
  parts.push_back(line.substr(start));
  const auto trimmed = [](std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  std::vector<std::string> lines;
  std::string current;
  for (const std::string& part : parts) {
    if (current.empty() || displayWidth(trimmed(current + part)) <= columns) {
      current += part;
    } else {
      lines.push_back(trimmed(current));
      current = "  " + part;
    }
  }
  lines.push_back(trimmed(current));
  return lines;
}
