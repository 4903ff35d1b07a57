// replies.h: what the user typed, read as values: replies with defaults, whole numbers, the worker
// count, and failures kept until the run first uses the value.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "app/console.h"
#include "common/numbers.h"

// readReply, but an exactly empty line gives default_value. A line of blanks is not empty.
std::string inputDefault(Console& console, const std::string& statement, const std::string& default_value);

// How many videos download at once: a whole number of at least 1, for the question and for -j.
long long parseWorkerCount(const std::string& text);

// A reply parsed where it was typed. A failure to parse is kept and raised where the run
// first uses the value: a bad reply ends the run at the stage that needs it, not where it was typed.
template <typename T>
struct ParsedReply {
  std::optional<T> value;
  std::string failure;

  const T& get() const {
    if (!value) throw std::runtime_error(failure);
    return *value;
  }
};

template <typename T, typename Parse>
ParsedReply<T> parseReply(const std::string& text, Parse parse) {
  try {
    return {parse(text), {}};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  }
}
