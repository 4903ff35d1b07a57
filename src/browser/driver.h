// driver.h: the browser operations the page reading relies on; a real session or an in-memory fake page.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

// An element found on the page, by the browser's reference to it.
struct Element {
  std::string id;
};

// What went wrong on the browser side, named where it is seen. Several kinds share their words in
// a message: they differ in what the browser's own text told of the cause.
enum class BrowserFailure {
  Unsendable,          // "invalid argument": a command with text that cannot travel as JSON
  CommandFailed,       // "command failed": the browser refused a command
  Timeout,             // "timeout": no reply from the browser
  PageTimeout,         // "timeout": a page that did not finish loading in the time allowed
  PageCrashed,         // "page crashed"
  HttpStatus,          // "http status": the page came with a status other than success
  NoSuchElement,       // "no such element": none appeared within the implicit wait
  ScriptError,         // "javascript error": the script threw
  ScriptMissingValue,  // "javascript error": it read a name, or a property of a value, the page lacks
  NavigationFailed,    // "navigation failed": the page could not be loaded
  ProxyUnreachable,    // "navigation failed": the proxy could not be reached
  SiteUnreachable,     // "navigation failed": the site could not be reached (name, route, connection)
};

// The kind's words as the messages show them.
const char* browserFailureWords(BrowserFailure kind);

// A failure reported by the browser side: its kind and the browser's own words, on one line.
struct BrowserError : std::runtime_error {
  BrowserError(BrowserFailure kind, const std::string& message, int http_status = 0);
  BrowserFailure kind;
  std::string detail;
  int http_status;  // HttpStatus: the status the page came with
};

class Driver {
 public:
  virtual ~Driver() = default;

  // Returns once the page has loaded; throws BrowserError for a page that could not be loaded
  // (NavigationFailed and its causes) or came with a status other than success (HttpStatus).
  virtual void navigate(const std::string& url) = 0;
  // Later element lookups keep trying this long before they fail.
  virtual void setImplicitWait(double seconds) = 0;
  // First element in document order; throws when none appears within the implicit wait.
  virtual Element findByClass(const std::string& class_name) = 0;
  virtual Element findByTag(const std::string& tag) = 0;
  virtual Element findByTagIn(const Element& parent, const std::string& tag) = 0;
  // The resolved property ("href", "src" give absolute addresses); "" where it is null.
  virtual std::string attribute(const Element& element, const std::string& name) = 0;
  // The element's visible text.
  virtual std::string text(const Element& element) = 0;
  // The script's returned value: number, text or null; throws BrowserError when the script throws.
  virtual nlohmann::json executeScript(const std::string& script) = 0;
  // Ends the session and the browser; safe to call twice.
  virtual void quit() = 0;
  // The address last navigated to, and the browser's user agent: what the media requests send as
  // Referer and User-Agent, so they look like the page's own ("" where there is none).
  virtual std::string pageAddress() { return ""; }
  virtual std::string userAgent() { return ""; }
  // False once the browser has ended (killed, crashed): a run starts another for its next link.
  virtual bool running() { return true; }
};
