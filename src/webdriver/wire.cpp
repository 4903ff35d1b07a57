// wire.cpp: W3C WebDriver request bodies and the reading of answers, as pure functions.
#include "webdriver/wire.h"

#include <cmath>
#include <cstdio>

using nlohmann::json;

namespace wire {

namespace {

// CSS identifier escaping as CSS.escape does it, byte-wise over UTF-8: bytes from
// 0x80 up belong to non-ASCII characters, which CSS allows unescaped.
std::string cssEscapeIdentifier(const std::string& name) {
  std::string out;
  const auto hexEscape = [&out](unsigned char c) {
    char buf[8];
    // The space after the hex digits ends the escape, so a following character that is itself a
    // hex digit is not read as part of it: "1a" becomes "\31 a", not "\31a". The longest result,
    // such as "\7f ", is four characters and a NUL, which fits the buffer.
    std::snprintf(buf, sizeof buf, "\\%x ", c);
    out += buf;
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool digit = c >= '0' && c <= '9';
    if (c == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD, as CSS reads a NUL
    } else if (c < 0x20 || c == 0x7F) {
      hexEscape(c);
    } else if (digit && (i == 0 || (i == 1 && name[0] == '-'))) {
      // In "-1a" the hyphen passes through unchanged at index 0 and the digit is escaped at index
      // 1, giving "-\31 a".
      hexEscape(c);  // an identifier cannot start with a digit, nor with "-" and a digit
    } else if (i == 0 && c == '-' && name.size() == 1) {
      // A hyphen alone is no identifier in CSS, while one with more text after it is kept as it
      // is.
      out += "\\-";
    } else if (c >= 0x80 || c == '-' || c == '_' || digit || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out += static_cast<char>(c);
    } else {
      // What remains is printable ASCII with a possible meaning in a selector: "a.b" becomes
      // "a\.b", which stays one class instead of asking for two.
      out += '\\';
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Keeps error messages readable when an answer is large. The limit counts bytes, so a cut text has
// 203 with its dots.
std::string shortened(const std::string& text) {
  constexpr std::size_t kMax = 200;
  return text.size() <= kMax ? text : text.substr(0, kMax) + "...";
}

}  // namespace

json newSessionBody(const std::vector<std::string>& args, const std::vector<std::string>& exclude_switches) {
  json chrome_options = {{"args", args}, {"excludeSwitches", exclude_switches}};
  json always_match = {{"browserName", "chrome"}, {"goog:chromeOptions", chrome_options}};
  return {{"capabilities", {{"alwaysMatch", always_match}}}};
}

json navigateBody(const std::string& url) {
  // The double braces matter: the JSON library reads a list of key-value pairs as an object, but a
  // single {"url", url} as an array of two strings.
  return {{"url", url}};
}

// Rounds to the nearest millisecond instead of cutting off: 0.0126 s gives 13.
json implicitWaitBody(double seconds) {
  // Whole milliseconds: the timeout values must be integers.
  return {{"implicit", static_cast<long long>(std::llround(seconds * 1000.0))}};
}

json findByClassBody(const std::string& class_name) {
  // Appended rather than "." + ..., which trips a false -Wrestrict in GCC 12.
  std::string selector = ".";
  selector += cssEscapeIdentifier(class_name);
  return {{"using", "css selector"}, {"value", selector}};
}

json findByTagBody(const std::string& tag) {
  return {{"using", "tag name"}, {"value", tag}};
}

json executeBody(const std::string& script) {
  // The protocol requires "args" even when the script takes none, hence the empty array.
  return {{"script", script}, {"args", json::array()}};
}

std::string requestText(const json& body) {
  try {
    return body.dump();
  } catch (const json::type_error&) {
    throw WebDriverError("invalid argument", "请求中有不是 UTF-8 的文本 (the request holds text that is not UTF-8)");
  }
}

json answerValue(long http_status, const std::string& body) {
  // With exceptions off, a failed parse yields a discarded value, so callers get a WebDriverError
  // here too.
  json answer = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (answer.is_discarded()) {
    throw WebDriverError("unknown error",
                         "answer is not JSON (HTTP " + std::to_string(http_status) + "): " + shortened(body));
  }
  const bool has_value = answer.is_object() && answer.contains("value");
  // Checked before the HTTP status, because error answers also carry a failing status: a 404
  // holding "no such element" must keep that code rather than become a general HTTP error.
  if (has_value && answer["value"].is_object() && answer["value"].contains("error")) {
    const json& value = answer["value"];
    const json& error = value["error"];
    const std::string message = value.contains("message") && value["message"].is_string()
                                    ? value["message"].get<std::string>()
                                    : std::string();
    throw WebDriverError(error.is_string() ? error.get<std::string>() : error.dump(), message);
  }
  if (http_status < 200 || http_status > 299) {
    throw WebDriverError("unknown error", "HTTP " + std::to_string(http_status) + ": " + shortened(body));
  }
  // A "value" of null counts as present and is returned as null, the normal answer of commands
  // without a result.
  if (!has_value) throw WebDriverError("unknown error", "answer has no value: " + shortened(body));
  return answer["value"];
}

std::string sessionId(const json& value) {
  if (!value.is_object() || !value.contains("sessionId") || !value["sessionId"].is_string()) {
    throw WebDriverError("session not created", "no session id in " + shortened(value.dump()));
  }
  return value["sessionId"].get<std::string>();
}

Element element(const json& value) {
  if (!value.is_object() || !value.contains(kElementKey) || !value[kElementKey].is_string()) {
    throw WebDriverError("unknown error", "no element reference in " + shortened(value.dump()));
  }
  return Element{value[kElementKey].get<std::string>()};
}

}  // namespace wire
