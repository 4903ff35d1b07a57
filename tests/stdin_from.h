// stdin_from.h: feeds a text to std::cin for the life of the object, as typed answers.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

struct StdinFrom {
  explicit StdinFrom(const std::string& text) : input(text), saved(std::cin.rdbuf(input.rdbuf())) {}
  ~StdinFrom() {
    std::cin.rdbuf(saved);
    std::cin.clear();
  }
  std::istringstream input;
  std::streambuf* saved;
};
