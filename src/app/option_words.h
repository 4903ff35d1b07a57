// option_words.h: the one reading of a value that is one of a few words ("auto|lines"), whose refusal
// names them, and lists of alternatives as each language writes them.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/messages.h"

// "a、b 或 c": join is the word before the last item (或, 和), set off by blanks only where it meets
// Latin text, as Chinese is typeset ("auto 或 1 到 16 的整数", "origin 或集数列表").
std::string chineseList(const std::vector<std::string>& items, const std::string& join);

// "a, b or c": join is "or" or "and".
std::string englishList(const std::vector<std::string>& items, const std::string& join);

// A word an option takes, and what it means.
template <typename T>
struct Word {
  std::string text;
  T value;
};

// What an option takes beside its words ("1 到 16 的整数"), as its refusal names it; read gives the
// value, nothing when the text is not one, or throws a reason of its own.
template <typename T>
struct OtherValue {
  std::string chinese, english;
  std::function<std::optional<T>(const std::string&)> read;
};

template <typename T>
std::vector<std::string> wordsOf(const std::vector<Word<T>>& words) {
  std::vector<std::string> texts;
  for (const Word<T>& word : words) texts.push_back(word.text);
  return texts;
}

// "best|sd|hd|shd": the words as the help shows the option's value.
template <typename T>
std::string choiceName(const std::vector<Word<T>>& words) {
  std::string name;
  for (const Word<T>& word : words) name += (name.empty() ? "" : "|") + word.text;
  return name;
}

// The value of the word text is, exactly as typed, else what other reads. Otherwise throws
// "不是 a 或 b (not a or b): " and the text quoted, or the other reading's reason.
template <typename T>
T oneOf(const std::vector<Word<T>>& words, const std::string& text,
        const std::optional<OtherValue<T>>& other = std::nullopt) {
  for (const Word<T>& word : words)
    if (word.text == text) return word.value;
  std::vector<std::string> chinese = wordsOf(words), english = chinese;
  std::string detail = "\"" + text + "\"";
  if (other) {
    chinese.push_back(other->chinese);
    english.push_back(other->english);
    try {
      if (const std::optional<T> value = other->read(text)) return *value;
    } catch (const std::exception& e) {
      detail = e.what();
    }
  }
  throw std::runtime_error(bilingual("不是 " + chineseList(chinese, "或"), "not " + englishList(english, "or")) + ": " +
                           detail);
}
