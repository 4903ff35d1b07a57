// monotonic_clock.cpp: the steady clock in seconds.
#include "download/monotonic_clock.h"

#include <chrono>

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
