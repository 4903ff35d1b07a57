// redirect_rule.h: what a media request keeps when a redirect sends it on: the user's headers stay
// with the first request's host, and https never falls back to http (pure).
#pragma once

#include <string>

struct RedirectHop {
  std::string refusal;  // not "": the hop is not made, and the request ends with this fault
  // The --header lines go with the next request: only while it is on the first request's scheme,
  // host and port. The cookies follow their own domains in libcurl; the user agent and the
  // Referer go everywhere, as a browser sends them.
  bool with_headers = false;
};

// first: the request's own address; from: the one that answered with the redirect; to: where it leads.
RedirectHop redirectHop(const std::string& first, const std::string& from, const std::string& to);
