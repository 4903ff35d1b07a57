// http_request.h: what one HTTP request of a file asks, what its listener hears of the response,
// and how it ended, whatever transport carries it.
#pragma once

#include <cstddef>
#include <string>

#include "download/response_check.h"

// What the request tells its file as it runs, on the transfer loop's thread; must not throw.
class RequestListener {
 public:
  virtual ~RequestListener() = default;
  // The response's head: before its first byte of body, or at the end when no body came. False stops the request.
  virtual bool onHead(const ResponseHead& head, bool accepts_ranges) = 0;
  // Bytes of the body as they arrive. False stops the request.
  virtual bool onBody(const char* data, std::size_t size) = 0;
};

struct HttpRequest {
  std::string url;
  AskedBytes asked;   // a Range header when ranged
  bool head = false;  // a HEAD: the response's head alone
  std::string if_range;  // a validator: a range of another version of the file comes as a whole 200
  bool with_headers = true;  // the --header lines: off after a redirect to another host (redirectHop)
};

struct RequestEnd {
  enum class Kind {
    completed,  // the response came whole
    stopped,    // ended on purpose: the file stopped, the request was cut or left (a false from onHead or onBody ends as a fault)
    stalled,    // nothing, or too little, arrived for the settings' stall time
    fault,      // libcurl failed: a connection, TLS or transfer error
  };
  Kind kind = Kind::completed;
  bool retryable = false;  // a fault worth another attempt
  std::string message;     // libcurl's reason, for stopped and fault
};
