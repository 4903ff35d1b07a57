// numbers.cpp: whole numbers as typed.
#include "common/numbers.h"

#include <cctype>
#include <stdexcept>

#include "common/messages.h"

long long parseWholeNumber(const std::string& text) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::size_t begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  std::size_t digits = begin;
  if (digits < end && (text[digits] == '+' || text[digits] == '-')) ++digits;
  bool ok = digits < end;
  for (std::size_t i = digits; i < end; ++i) ok = ok && std::isdigit(static_cast<unsigned char>(text[i]));
  if (!ok) throw std::runtime_error(bilingual("不是整数", "not a whole number") + ": \"" + text + "\"");
  try {
    return std::stoll(text.substr(begin, end - begin));
  } catch (const std::out_of_range&) {
    throw std::runtime_error(bilingual("数字太大", "number out of range") + ": \"" + text + "\"");
  }
}
