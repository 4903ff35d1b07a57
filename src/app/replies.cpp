// replies.cpp: typed replies with defaults, whole numbers and the worker count.
#include "app/replies.h"

#include "common/messages.h"
#include "common/numbers.h"

// The default comes back as text, so the caller parses it just like a typed reply.
std::string inputDefault(Console& console, const std::string& statement, const std::string& default_value) {
  std::string line = console.readReply(statement);
  return line.empty() ? default_value : line;
}

long long parseWorkerCount(const std::string& text) {
  // Only the lower bound is checked here: a large count is returned as parsed.
  const long long count = parseWholeNumber(text);
  if (count < 1)
    throw std::runtime_error(bilingual("同时下载数至少为 1", "worker count must be at least 1") + ": " + std::to_string(count));
  return count;
}
