// long_texts.cpp: long texts read apart from their message, in pieces the JSON library reads.
#include "browser/long_texts.h"

#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>

namespace devtools {

namespace {

// Where the character or escape at i ends; an escaped surrogate pair is one (lone ones are mended
// before this).
std::size_t stepOver(const std::string& t, std::size_t i) {
  if (t[i] != '\\') return i + 1;
  if (i + 1 >= t.size() || t[i + 1] != 'u') return i + 2;
  // A high surrogate is D800 to DBFF.
  const auto highDigit = [](char c) { return c == '8' || c == '9' || c == 'a' || c == 'b' || c == 'A' || c == 'B'; };
  const bool high = i + 8 <= t.size() && (t[i + 2] == 'd' || t[i + 2] == 'D') && highDigit(t[i + 3]);
  if (high && t[i + 6] == '\\' && t[i + 7] == 'u') return i + 12;
  return i + 6;
}

// Appends the text of one piece of a literal (without its quotes); false when it is not JSON text.
bool readPiece(std::string& out, std::string_view piece) {
  std::string quoted;
  quoted.reserve(piece.size() + 2);
  quoted += '"';
  quoted += piece;
  quoted += '"';
  const nlohmann::json value = nlohmann::json::parse(quoted, nullptr, false);
  if (!value.is_string()) return false;
  out += value.get_ref<const std::string&>();
  return true;
}

// The text of the literal between start and end, or false.
bool readLiteral(const std::string& t, std::size_t start, std::size_t end, std::size_t piece_size, std::string& out) {
  out.reserve(end - start);  // a text is never longer than its literal
  for (std::size_t piece = start; piece < end;) {
    std::size_t cut = piece;
    // Cut between characters: not inside an escape, nor inside a UTF-8 sequence.
    while (cut < end && (cut - piece < piece_size || (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80)) cut = stepOver(t, cut);
    if (cut > end) return false;
    if (!readPiece(out, std::string_view(t).substr(piece, cut - piece))) return false;
    piece = cut;
  }
  return true;
}

// Builds the message's JSON as the library's own reader does, but takes each text out of the
// reader's buffer instead of copying it, and puts the long texts read apart back in their places.
struct MovingBuilder : nlohmann::json_sax<nlohmann::json> {
  explicit MovingBuilder(std::vector<LongText>&& long_texts) : long_texts(std::move(long_texts)) {}
  std::vector<LongText> long_texts;
  std::size_t next_long = 0;
  std::size_t texts_seen = 0;
  // The text as read, or the long one that stood there.
  string_t&& text(string_t& s) {
    const std::size_t ordinal = texts_seen++;
    if (next_long < long_texts.size() && long_texts[next_long].ordinal == ordinal) return std::move(long_texts[next_long++].text);
    return std::move(s);
  }
  nlohmann::json root;
  std::vector<nlohmann::json*> open;  // the objects and arrays being filled, innermost last
  nlohmann::json* slot = nullptr;     // in an object: the value its last key names
  nlohmann::json* place(nlohmann::json&& v) {
    if (open.empty()) {
      root = std::move(v);
      return &root;
    }
    if (open.back()->is_array()) {
      open.back()->get_ref<nlohmann::json::array_t&>().push_back(std::move(v));
      return &open.back()->get_ref<nlohmann::json::array_t&>().back();
    }
    *slot = std::move(v);
    return slot;
  }
  bool null() override { return place(nullptr), true; }
  bool boolean(bool b) override { return place(b), true; }
  bool number_integer(number_integer_t n) override { return place(n), true; }
  bool number_unsigned(number_unsigned_t n) override { return place(n), true; }
  bool number_float(number_float_t n, const string_t&) override { return place(n), true; }
  bool string(string_t& s) override { return place(text(s)), true; }
  bool binary(binary_t& b) override { return place(nlohmann::json::binary(std::move(b))), true; }
  bool start_object(std::size_t) override { return open.push_back(place(nlohmann::json::object())), true; }
  bool key(string_t& k) override {
    slot = &open.back()->get_ref<nlohmann::json::object_t&>()[text(k)];
    return true;
  }
  bool end_object() override { return open.pop_back(), true; }
  bool start_array(std::size_t) override { return open.push_back(place(nlohmann::json::array())), true; }
  bool end_array() override { return open.pop_back(), true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

nlohmann::json parseMessage(std::string& text, std::size_t at_least, std::size_t piece) {
  // A message shorter than a long text holds none: the common small answer is not scanned twice.
  MovingBuilder builder(text.size() >= at_least ? takeLongTexts(text, at_least, piece) : std::vector<LongText>{});
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true))
    return nlohmann::json::value_t::discarded;
  return std::move(builder.root);
}

std::vector<LongText> takeLongTexts(std::string& t, std::size_t at_least, std::size_t piece) {
  std::vector<LongText> out;
  std::size_t kept = 0;       // t[0, kept) is what stays, moved down over the texts taken
  std::size_t kept_from = 0;  // the start of what is yet to be moved down
  std::size_t ordinal = 0;
  for (std::size_t quote = t.find('"'); quote != std::string::npos; quote = t.find('"', quote)) {
    const std::size_t start = quote + 1;
    std::size_t end = start;
    while (end < t.size() && t[end] != '"') end = stepOver(t, end);
    if (end >= t.size()) break;  // not ended: the JSON reader says so
    if (end - start >= at_least) {
      LongText taken{ordinal, {}};
      if (readLiteral(t, start, end, piece, taken.text)) {
        std::memmove(t.data() + kept, t.data() + kept_from, start - kept_from);
        kept += start - kept_from;
        kept_from = end;  // its closing quote stays
        out.push_back(std::move(taken));
      }
    }
    ++ordinal;
    quote = end + 1;
  }
  std::memmove(t.data() + kept, t.data() + kept_from, t.size() - kept_from);
  t.resize(kept + t.size() - kept_from);
  return out;
}

}  // namespace devtools
