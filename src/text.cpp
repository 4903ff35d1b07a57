// text.cpp: small text helpers shared by the pure rules.
#include "text.h"

std::vector<std::string> splitAll(const std::string& text, const std::string& sep) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + sep.size())
    pieces.push_back(text.substr(start, at - start));
  pieces.push_back(text.substr(start));
  return pieces;
}
