// long_texts.h: the long texts of a message taken out of its JSON before the JSON library reads it,
// so a page's text of hundreds of megabytes is held twice at most (the message, then the text).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace devtools {

// A text taken out: which of the message's texts it is (keys counted, from 0) and its value.
struct LongText {
  std::size_t ordinal = 0;
  std::string text;
};

// Reads each text of json_text that is at least at_least bytes long, in pieces, and leaves it empty
// ("") in json_text, which is compacted where it lies. A text that cannot be read is left as it is,
// for the JSON reader to refuse with the rest. The texts come out in order.
// piece: how much of a literal the JSON library reads at once (it holds what it reads about three
// times over).
std::vector<LongText> takeLongTexts(std::string& json_text, std::size_t at_least = std::size_t{1} << 20,
                                    std::size_t piece = std::size_t{1} << 20);

// The message's JSON, read with its long texts taken apart first and each text moved, not copied,
// into its place; a discarded value when it is not JSON. json_text is changed.
nlohmann::json parseMessage(std::string& json_text, std::size_t at_least = std::size_t{1} << 20,
                            std::size_t piece = std::size_t{1} << 20);

}  // namespace devtools
