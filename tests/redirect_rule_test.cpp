// redirect_rule_test.cpp: what a media request keeps on each redirect, as a table of hops.
#include "download/redirect_rule.h"

#include <gtest/gtest.h>

namespace {

// Each row names the chain's first address, the address that redirects and its target. Headers are
// decided by comparing the target with first, so a hop from b.example back to a.example carries
// them again. Refusal is decided by from and to: http, then https, then http is refused although
// the chain began on plain http.
TEST(RedirectRule, HeadersStayWithTheFirstHostAndHttpsNeverFallsBack) {
  struct Case {
    std::string first, from, to;
    bool with_headers, refused;
  };
  // Scheme, host and port must all match for headers to stay. Host case is ignored and a missing
  // port counts as the scheme's default, so A.EXAMPLE:80 is a.example over http, while port 8080
  // is a different place.
  const Case cases[] = {
      {"http://a.example/v", "http://a.example/v", "http://a.example/w", true, false},
      {"http://a.example/v", "http://a.example/v", "http://A.EXAMPLE:80/w", true, false},
      {"https://a.example/v", "https://a.example/v", "https://a.example:443/w", true, false},
      {"http://a.example/v", "http://a.example/v", "http://b.example/v", false, false},
      {"http://a.example/v", "http://a.example/v", "http://a.example.evil/v", false, false},
      {"http://a.example/v", "http://a.example/v", "http://a.example:8080/v", false, false},
      {"http://127.0.0.1:81/v", "http://127.0.0.1:81/v", "http://127.0.0.2:81/v", false, false},
      {"http://a.example/v", "http://a.example/v", "https://a.example/v", false, false},  // another scheme
      {"http://a.example/v", "http://b.example/v", "http://a.example/w", true, false},    // back home
      {"http://a.example/v", "http://a.example/v", "http://user:pw@a.example/v", true, false},
      {"https://a.example/v", "https://a.example/v", "http://a.example/v", false, true},
      {"https://a.example/v", "https://a.example/v", "HTTP://b.example/v", false, true},
      {"http://a.example/v", "https://b.example/v", "http://a.example/v", false, true},
      {"http://a.example/v", "http://a.example/v", "not an address", false, false},
  };
  for (const Case& c : cases) {
    const RedirectHop hop = redirectHop(c.first, c.from, c.to);
    EXPECT_EQ(hop.with_headers, c.with_headers) << c.from << " -> " << c.to;
    // An empty refusal means the hop may go on. The target that is no address loses the headers
    // but is not refused by this rule.
    EXPECT_EQ(!hop.refusal.empty(), c.refused) << c.from << " -> " << c.to;
  }
}

}  // namespace
