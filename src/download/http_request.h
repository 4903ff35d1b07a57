// http_request.h: one HTTP request on a kept-alive libcurl handle: its set-up from the settings (the one place the transfer's options are made), libcurl's callbacks, the response's head, and how the request ended.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "download/response_check.h"
#include "download/download_settings.h"

typedef void CURL;
typedef void CURLSH;

// What the request tells its caller as it runs. Called on the request's own thread; must not throw.
class RequestListener {
 public:
  virtual ~RequestListener() = default;
  // The response's head: before its first byte of body, or at the end when no body came. False stops the request.
  virtual bool onHead(const ResponseHead& head, bool accepts_ranges) = 0;
  // Bytes of the body as they arrive. False stops the request.
  virtual bool onBody(const char* data, std::size_t size) = 0;
  // Asked several times a second: true stops the request.
  virtual bool stopping() = 0;
  // Several times a second while the request is neither stopping nor stalled.
  virtual void onTick() = 0;
};

struct HttpRequest {
  std::string url;
  AskedBytes asked;   // a Range header when ranged
  bool head = false;  // a HEAD: the response's head alone
  std::string if_range;  // a validator: a range of another version of the file comes as a whole 200
};

struct RequestEnd {
  enum class Kind {
    completed,  // the response came whole
    stopped,    // stopping() said so (a false from onHead or onBody ends as a fault)
    stalled,    // nothing arrived for the settings' stall time
    fault,      // libcurl failed: a connection, TLS or transfer error
  };
  Kind kind = Kind::completed;
  bool retryable = false;  // a fault worth another attempt
  std::string message;     // libcurl's reason, for stopped and fault
};

class RateLimiter;

// Sends request on handle (reset first, so its live connection is reused), sharing DNS and TLS
// sessions through share, and reports to listener until the response ends. Each block received
// waits its turn at rate_limit, the run's cap, when there is one.
RequestEnd performRequest(CURL* handle, CURLSH* share, const HttpRequest& request, const DownloadSettings& settings,
                          RateLimiter* rate_limit, RequestListener& listener);

// Plays one request in place of libcurl: hears what is asked, tells the listener the response as it
// comes, says how the request ended. Tests of the download rules use one; the program never does.
using RequestPlayer = std::function<RequestEnd(const HttpRequest& request, RequestListener& listener)>;
