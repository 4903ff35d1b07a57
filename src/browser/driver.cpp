// driver.cpp: a browser failure's words and its message.
#include "browser/driver.h"

#include "common/messages.h"

// Turns a failure kind into fixed words, which the BrowserError constructor sets between a
// bilingual heading and the browser's own text. Timeout and PageTimeout, among others, read the
// same there, so code that must tell them apart needs the kind field.
const char* browserFailureWords(BrowserFailure kind) {
  switch (kind) {
    case BrowserFailure::Unsendable: return "invalid argument";
    case BrowserFailure::CommandFailed: return "command failed";
    case BrowserFailure::Timeout:
    case BrowserFailure::PageTimeout: return "timeout";
    case BrowserFailure::PageCrashed: return "page crashed";
    case BrowserFailure::HttpStatus: return "http status";
    case BrowserFailure::NoSuchElement: return "no such element";
    case BrowserFailure::ScriptError:
    case BrowserFailure::ScriptMissingValue: return "javascript error";
    case BrowserFailure::NavigationFailed:
    case BrowserFailure::ProxyUnreachable:
    case BrowserFailure::SiteUnreachable: return "navigation failed";
  }
  return "browser failure";
}

// Text from the first newline on is dropped: Timeout with "a\nb" gives a what() ending in ":
// timeout: a" and a detail of "a". Without a newline, find returns npos and substr keeps the whole
// message.
BrowserError::BrowserError(BrowserFailure kind, const std::string& message, int http_status)
    : std::runtime_error(bilingual("浏览器出错", "browser error") + ": " + browserFailureWords(kind) + ": " +
                         message.substr(0, message.find('\n'))),
      kind(kind),
      detail(message.substr(0, message.find('\n'))),
      http_status(http_status) {}
