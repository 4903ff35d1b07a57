// option_words.cpp: lists of alternatives in Chinese and in English.
#include "app/option_words.h"

namespace {

// The cast matters where char is signed: a byte of a Chinese character in UTF-8 would be negative
// there and pass as Latin.
bool isLatin(char c) { return static_cast<unsigned char>(c) < 0x80; }

}  // namespace

std::string chineseList(const std::vector<std::string>& items, const std::string& join) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    if (i + 1 == items.size() && i > 0) {
      // Only the two characters that meet join count: "auto" and "1 到 16 的整数" get a blank on both
      // sides of 或, while an empty item gets none.
      const bool before = !text.empty() && isLatin(text.back());
      const bool after = !item.empty() && isLatin(item.front());
      text += (before ? " " : "") + join + (after ? " " : "");
    } else if (i > 0) {
      text += "、";
    }
    text += item;
  }
  return text;
}

std::string englishList(const std::vector<std::string>& items, const std::string& join) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " " + join + " " : ", ";
    text += items[i];
  }
  return text;
}
