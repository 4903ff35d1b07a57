// driver.h: the browser operations the page reading relies on; a real session or an in-memory fake page.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>
#include "messages.h"

// An element found on the page, by the browser's reference to it.
struct Element {
  std::string id;
};

// A failure reported by the browser side: what kind ("no such element", "javascript error",
// "navigation failed", "http status", ...) and the browser's own words, on one line.
struct BrowserError : std::runtime_error {
  BrowserError(const std::string& error, const std::string& message, int http_status = 0)
      : std::runtime_error(bilingual("浏览器出错", "browser error") + ": " + error + ": " + message.substr(0, message.find('\n'))),
        error(error),
        detail(message.substr(0, message.find('\n'))),
        http_status(http_status) {}
  std::string error;
  std::string detail;
  int http_status;  // "http status": the status the page was answered with
};

class Driver {
 public:
  virtual ~Driver() = default;

  // Returns once the page has loaded; throws BrowserError for a page that could not be loaded
  // ("navigation failed") or came with a status other than success ("http status").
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
};
