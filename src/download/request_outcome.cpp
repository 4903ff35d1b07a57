// request_outcome.cpp: the connection's next step after a request's end.
#include "download/request_outcome.h"

namespace file_download {

EndDecision decideEnd(Outcome outcome, bool own, bool cut, double now) {
  // Only a helper is refused; one whose connection was cut, or that gave its range back, has
  // nothing more to do here.
  if (outcome == Outcome::refused || (!own && (cut || outcome == Outcome::given_back))) return {NextStep::leave, {}};
  EndDecision decision;
  if (cut) decision.no_request_before = now + kRestAfterCutSeconds;
  switch (outcome) {
    case Outcome::done:
    case Outcome::again:
    case Outcome::refused:
      decision.step = NextStep::ask;
      break;
    case Outcome::given_back:
      decision.step = NextStep::rest;
      break;
    case Outcome::retry:
    case Outcome::start_over:
      decision.step = NextStep::wait_retry;
      break;
    case Outcome::fail:
      decision.step = NextStep::fail;
      break;
  }
  return decision;
}

}  // namespace file_download
