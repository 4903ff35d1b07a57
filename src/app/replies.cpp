// replies.cpp: typed replies with defaults, whole numbers and the worker count.
#include "app/replies.h"

#include <cctype>
#include "common/messages.h"

std::string inputDefault(Console& console, const std::string& statement, const std::string& default_value) {
  std::string line = console.readReply(statement);
  return line.empty() ? default_value : line;
}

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

long long parseWorkerCount(const std::string& text) {
  const long long count = parseWholeNumber(text);
  if (count < 1)
    throw std::runtime_error(bilingual("同时下载数至少为 1", "worker count must be at least 1") + ": " + std::to_string(count));
  return count;
}
