// devtools.cpp: DevTools protocol messages and replies (pure).
#include "browser/devtools.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>

#include "browser/long_texts.h"
#include "common/messages.h"

using nlohmann::json;

namespace devtools {

// The id is what the reply carries back, so two commands awaiting replies must not share one. An
// empty session_id leaves the sessionId key out, which addresses the browser itself instead of a
// page.
std::string command(int id, const std::string& method, const json& params, const std::string& session_id) {
  // Null params are sent as an empty object, so a caller may pass a default json for a command
  // that takes none.
  json message = {{"id", id}, {"method", method}, {"params", params.is_null() ? json::object() : params}};
  if (!session_id.empty()) message["sessionId"] = session_id;
  // dump() escapes nothing it need not, but a NUL inside a text comes out as \u0000: the
  // message itself never holds the byte that ends it.
  std::string bytes;
  // dump() is strict about UTF-8 and throws type_error on a bad byte. It is turned into a
  // BrowserError here, before any bytes are handed back for sending.
  try {
    bytes = message.dump();
  } catch (const json::type_error&) {
    // Text that is not UTF-8 (a link typed in another encoding) cannot travel as JSON.
    throw BrowserError(BrowserFailure::Unsendable, bilingual("请求中有不是 UTF-8 的文本", "the request holds text that is not UTF-8"));
  }
  bytes.push_back('\0');
  return bytes;
}

// Works on the raw JSON text before parsing. It jumps from backslash to backslash, and each branch
// moves i past the escape it has judged, so no escape is read twice and the length stays the same.
void repairLoneSurrogates(std::string& text) {
  // The UTF-16 unit of a "\\uXXXX" escape at position at, if there is one.
  const auto unit = [&](std::size_t at) -> std::optional<unsigned> {
    // The length test comes first, so asking for the unit just past a surrogate at the very end of
    // the text reads nothing out of range.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
      const char c = text[i];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
  };
  // "\\ufffd" is as long as the escape it replaces: the text is mended where it lies.
  for (std::size_t i = text.find('\\'); i != std::string::npos; i = text.find('\\', i)) {
    const std::optional<unsigned> u = unit(i);
    if (!u) {  // another escape, taken whole: the second backslash of "\\\\" starts none
      // This may step past the end when the text stops on a backslash; find() then returns npos
      // and the loop ends.
      i += 2;
      continue;
    }
    if (*u >= 0xD800 && *u <= 0xDBFF) {
      const std::optional<unsigned> low = unit(i + 6);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        i += 12;
        continue;
      }
    } else if (*u < 0xDC00 || *u > 0xDFFF) {
      i += 6;
      continue;
    }
    // Reached by a high unit without its low one, and by a low unit that no high one came before.
    text.replace(i, 6, "\\ufffd");
    i += 6;
  }
}

std::string withLoneSurrogatesRepaired(std::string_view json_text) {
  std::string text(json_text);
  repairLoneSurrogates(text);
  return text;
}

namespace {

// Reads no more than the top level's "id" of a message, as far as the message is readable.
struct IdFinder : nlohmann::json_sax<json> {
  std::optional<int> id;
  // Open objects and arrays together, so the keys of the outermost object are met at depth 1, and
  // an object inside an array is never taken for the top level.
  int depth = 0;
  // True only between the top level's "id" key and the value that follows it.
  bool id_next = false;
  // Shared by the scalar handlers: whatever the value was, it uses up the pending key. Returning
  // true keeps the parser going.
  bool value() {
    id_next = false;
    return true;
  }
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t n) override {
    // The parser reports non-negative whole numbers through number_unsigned and negative ones
    // here. Both handlers check the range before narrowing to int, so an id that does not fit is
    // ignored instead of wrapping.
    if (id_next && n >= 0 && n <= INT32_MAX) id = static_cast<int>(n);
    return value();
  }
  bool number_unsigned(number_unsigned_t n) override {
    if (id_next && n <= INT32_MAX) id = static_cast<int>(n);
    return value();
  }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    // An id whose value is an object or array is no id: without this reset, a number inside an
    // array there would be taken for it.
    id_next = false;
    ++depth;
    return true;
  }
  bool key(string_t& k) override {
    id_next = depth == 1 && k == "id";
    return true;
  }
  bool end_object() override {
    --depth;
    return true;
  }
  bool start_array(std::size_t) override {
    id_next = false;
    ++depth;
    return true;
  }
  bool end_array() override {
    --depth;
    return true;
  }
  // Returning false stops the parse without throwing, and an id found before the error stays in
  // the finder.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// Meant for text that is cut short or malformed. The parser's verdict is ignored on purpose, since
// the id usually stands near the start and has been noted before the text breaks off.
std::optional<int> idOf(std::string_view text) {
  IdFinder finder;
  json::sax_parse(text.begin(), text.end(), &finder, json::input_format_t::json, false);
  return finder.id;
}

// Shaped like the reply to a failed command, so a caller waiting on that id gets an error instead
// of waiting until its deadline.
Message unreadable(std::optional<int> id, const std::string& why) {
  Message m;
  m.id = id;
  m.error = why;
  return m;
}

std::string unreadableWords() { return bilingual("浏览器的回答无法读取", "unreadable answer from the browser"); }

// Shifting by 20 bits turns bytes into MiB: the default cap of 256 << 20 is shown as 256.
std::string tooLargeWords(std::size_t largest) {
  return bilingual("浏览器的回答太大", "the browser's answer is too large") + ": > " + std::to_string(largest >> 20) + " MiB";
}

}  // namespace

// Bytes may arrive cut anywhere: several messages in one call, or one message over many calls.
// buffer_, skipping_ and skipped_id_ carry the unfinished part from call to call, so the chunks
// must be passed in the order they were received.
std::vector<Message> MessageReader::take(std::string_view bytes) {
  std::vector<Message> out;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\0');
    if (skipping_) {
      if (end == std::string_view::npos) return out;
      // The error entry is made when the oversized message's NUL arrives, not when the cap is
      // passed, so the output keeps the order of the stream. The cap message is added with or
      // without an id.
      out.push_back(unreadable(skipped_id_, tooLargeWords(largest_)));
      skipping_ = false;
      skipped_id_.reset();
      bytes.remove_prefix(end + 1);
      continue;
    }
    // With no NUL in sight end is npos, and substr then takes all that is left.
    const std::string_view piece = bytes.substr(0, end);
    // The sum is checked before appending. A message of exactly largest_ bytes still passes, and
    // its closing NUL is not counted.
    if (buffer_.size() + piece.size() > largest_) {
      // Over the cap: its start is all that is kept, enough to tell which command it replies to,
      // and the buffer never grows past the cap.
      if (buffer_.size() < 200) buffer_.append(piece.substr(0, 200 - buffer_.size()));
      // Must be read before the buffer is dropped, because the rest of the message is never
      // stored. If the first 200 bytes name no id, it stays empty.
      skipped_id_ = idOf(std::string_view(buffer_).substr(0, 200));
      skipping_ = true;
      // Swapping with an empty string gives the memory back, where clear() would keep the
      // capacity.
      std::string().swap(buffer_);
      // Nothing has been removed from bytes yet, so the next round looks at the same piece again
      // in skipping mode and finds its NUL if it is already here.
      continue;  // the skipping above drops the rest up to its end
    }
    buffer_.append(piece);
    if (end == std::string_view::npos) return out;
    // finish() leaves buffer_ empty in every branch, so the next message starts clean.
    finish(out);
    bytes.remove_prefix(end + 1);
  }
  return out;
}

void MessageReader::finish(std::vector<Message>& out) {
  // Mended where it lies and parsed from there: no copy of the message is made, so a large one
  // costs its bytes and its JSON (and the library's own token), nothing more.
  repairLoneSurrogates(buffer_);
  // The repair has to come first, as the parser would reject the whole text for one lone
  // surrogate.
  json parsed = parseMessage(buffer_);
  std::optional<int> id;
  std::string start;
  // Valid JSON that is not an object, such as a bare number or an array, is no protocol message
  // and is handled like broken text.
  const bool readable = !parsed.is_discarded() && parsed.is_object();
  // The id and the first 200 characters are copied out now, because the buffer is emptied before
  // the error is built.
  if (!readable) {
    id = idOf(buffer_);
    start = buffer_.substr(0, 200);
  }
  // A large message's room goes back before its JSON is taken apart.
  if (buffer_.capacity() > (std::size_t{1} << 20))
    std::string().swap(buffer_);
  else
    buffer_.clear();
  if (!readable) {
    // Without an id no command can be matched to the text, so nothing is reported and reading goes
    // on.
    if (id) out.push_back(unreadable(id, unreadableWords() + ": " + start));
    return;
  }
  out.push_back(read(std::move(parsed)));
}

// Expects an object, which finish() has checked before calling. The argument is left with its
// result and params moved away, so it must not be used afterwards.
Message read(json&& message) {
  Message m;
  // An id that is not a whole number is left unset, and the message then looks like an event.
  if (message.contains("id") && message["id"].is_number_integer()) m.id = message["id"].get<int>();
  m.method = message.value("method", "");
  m.session_id = message.value("sessionId", "");
  if (message.contains("error")) {
    const json& error = message["error"];
    // The usual error is an object whose message and data are joined: "A" and "B" become "A: B".
    // Any other form is shown as its JSON.
    std::string text = error.is_object() ? error.value("message", "") : error.dump();
    if (error.is_object() && error.contains("data") && error["data"].is_string()) text += ": " + error["data"].get<std::string>();
    // An empty text falls back to the raw JSON, so a failed command's error always has something
    // to show.
    m.error = text.empty() ? error.dump() : text;
  }
  // Moved out, not copied: a result may be most of a quarter of a gigabyte.
  if (message.contains("result")) m.result = std::move(message["result"]);
  // Events without params get an empty object, so their readers can look up keys without a null
  // case.
  m.params = message.contains("params") ? std::move(message["params"]) : json::object();
  return m;
}

// Copies first and lets the moving overload take the copy apart, so the caller's json stays whole.
Message read(const json& message) { return read(json(message)); }

namespace {

// The reply's value for a key that must be a text.
std::string textField(const json& result, const char* key, const char* what) {
  // The shape is checked before the value is read, so a reply of another form gives an error
  // naming the absent field rather than a JSON library exception.
  if (!result.is_object() || !result.contains(key) || !result[key].is_string()) {
    throw std::runtime_error(bilingual("浏览器的回答缺少", "the browser's answer lacks") + " " + what + ": " + result.dump());
  }
  return result[key].get<std::string>();
}

// A function run on an element, with arguments given by value.
Call onElement(const std::string& element_id, const std::string& function, const json& arguments, bool by_value) {
  json args = json::array();
  // Arguments travel as data beside the function's source, so a tag or property name with quotes
  // needs no escaping.
  for (const json& a : arguments) args.push_back({{"value", a}});
  // The objectId makes the element "this" inside the function. by_value decides whether the reply
  // carries the JSON value itself or a reference to an object kept in the page.
  return {"Runtime.callFunctionOn",
          {{"objectId", element_id},
           {"functionDeclaration", function},
           {"arguments", args},
           {"returnByValue", by_value},
           {"awaitPromise", false}}};
}

Call evaluate(const std::string& expression, bool by_value) {
  // A promise is not waited for: the reply comes as soon as the expression itself has been
  // evaluated.
  return {"Runtime.evaluate", {{"expression", expression}, {"returnByValue", by_value}, {"awaitPromise", false}}};
}

}  // namespace

// The page starts blank so that its session can be attached and its events turned on before a real
// address is loaded.
Call createPage() { return {"Target.createTarget", {{"url", "about:blank"}}}; }

// With flatten, the session's messages share the pipe and carry a top-level sessionId, the same
// field command() writes and read() picks up.
Call attachToPage(const std::string& target_id) {
  return {"Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}}};
}

// The dialog events that dialogReply() answers belong to this domain too.
Call enablePageEvents() { return {"Page.enable", json::object()}; }

Call setCookies(const std::vector<BrowserCookie>& cookies) {
  json list = json::array();
  for (const BrowserCookie& c : cookies) {
    json cookie = {{"name", c.name}, {"value", c.value}, {"domain", c.domain}, {"path", c.path},
                   {"secure", c.secure}, {"httpOnly", c.http_only}};
    // A cookie without an expiry is sent without the field, which makes it a session cookie.
    if (c.expires > 0) cookie["expires"] = c.expires;
    list.push_back(cookie);
  }
  return {"Network.setCookies", {{"cookies", list}}};
}

Call browserVersion() { return {"Browser.getVersion", json::object()}; }

Call enableNetworkEvents() { return {"Network.enable", json::object()}; }

Call navigate(const std::string& url) { return {"Page.navigate", {{"url", url}}}; }

// The body runs as a function of its own: it must use return to give a value, and its var
// declarations stay out of the page's globals.
Call runScript(const std::string& body) {
  // The line breaks keep a body that ends in a line comment from swallowing the call.
  return evaluate("(function () {\n" + body + "\n})()", true);
}

Call firstByClass(const std::string& class_name) {
  // dump() writes the name as a quoted literal, so a quote or backslash in it cannot end the
  // string early. An empty collection gives undefined at [0], which becomes null, and
  // elementReference() reads that as not found.
  return evaluate("document.getElementsByClassName(" + json(class_name).dump() + ")[0] || null", false);
}

Call firstByTag(const std::string& tag) {
  return evaluate("document.getElementsByTagName(" + json(tag).dump() + ")[0] || null", false);
}

Call firstByTagIn(const std::string& parent_id, const std::string& tag) {
  // "this" is the parent element, so just its descendants are searched. The result stays a
  // reference for later calls on the element.
  return onElement(parent_id, "function (tag) { return this.getElementsByTagName(tag)[0] || null; }", json::array({tag}),
                   false);
}

Call property(const std::string& element_id, const std::string& name) {
  // The property, not the attribute: "href" and "src" come back resolved to absolute addresses.
  return onElement(element_id, "function (name) { const v = this[name]; return v === undefined ? null : v; }",
                   json::array({name}), true);
}

// For example, "  A \n\n B" comes back as "A\nB". An element without innerText gives an empty
// string.
Call visibleText(const std::string& element_id) {
  // What is rendered, one line per line as shown: the blank lines of paragraph margins and the
  // blanks at the ends of lines go, a non-breaking space is a space.
  return onElement(element_id,
                   "function () { return (this.innerText || '').replace(/\\u00a0/g, ' ').split('\\n')"
                   ".map(l => l.trim()).filter(l => l !== '').join('\\n'); }",
                   json::array(), true);
}

Call closeBrowser() { return {"Browser.close", json::object()}; }

Call enableCrashEvents() { return {"Inspector.enable", json::object()}; }

Call closePage(const std::string& target_id) { return {"Target.closeTarget", {{"targetId", target_id}}}; }

// An open dialog halts the page's scripts, so it needs an answer before other commands can go on.
// The returned call names no session: the caller must send it to the one the event came from.
std::optional<Call> dialogReply(const Message& event) {
  if (event.method != "Page.javascriptDialogOpening") return std::nullopt;
  // Accepting a beforeunload dialog lets the navigation or closing proceed; an alert, confirm or
  // prompt gets accept false.
  const bool leaving = event.params.is_object() && event.params.value("type", "") == "beforeunload";
  return Call{"Page.handleJavaScriptDialog", {{"accept", leaving}}};
}

// A crash can be told in two ways, on the page's own session or by target id. The checks for empty
// names matter before a page is open: an event of the browser's own has an empty session_id and
// would otherwise match.
bool pageCrashed(const Message& event, const std::string& page_session, const std::string& target_id) {
  if (event.method == "Inspector.targetCrashed") return !page_session.empty() && event.session_id == page_session;
  if (event.method == "Target.targetCrashed")
    return !target_id.empty() && event.params.is_object() && event.params.value("targetId", "") == target_id;
  return false;
}

std::string targetId(const json& result) { return textField(result, "targetId", "targetId"); }

std::string sessionId(const json& result) { return textField(result, "sessionId", "sessionId"); }

// Framed documents are of type Document as well, so the caller has to compare loader_id with that
// of its own navigation.
std::optional<DocumentResponse> documentResponse(const Message& event) {
  if (event.method != "Network.responseReceived" || !event.params.is_object()) return std::nullopt;
  const json& params = event.params;
  if (params.value("type", "") != "Document" || !params.contains("loaderId") || !params["loaderId"].is_string() ||
      !params.contains("response") || !params["response"].is_object())
    return std::nullopt;
  // value() returns a temporary, which the const reference keeps alive to the end of the function.
  // A response without a status gives null and is turned away by the next test.
  const json& status = params["response"].value("status", json());
  if (!status.is_number()) return std::nullopt;
  return DocumentResponse{params["loaderId"].get<std::string>(), status.get<int>()};
}

// So 204 and 304 pass, while 301, 404 and 500 do not.
bool pageStatusIsSuccess(int status) { return (status >= 200 && status <= 299) || status == 304; }

// A page that could not be loaded still gets a normal reply to Page.navigate, with errorText
// inside its result, so checking for a failed command is not enough.
std::optional<std::string> navigationFailure(const json& result) {
  if (result.is_object() && result.contains("errorText") && result["errorText"].is_string() &&
      !result["errorText"].get<std::string>().empty()) {
    return result["errorText"].get<std::string>();
  }
  return std::nullopt;
}

BrowserFailure navigationFailureKind(const std::string& reason) {
  // The name alone, as in "net::ERR_CONNECTION_REFUSED".
  const std::size_t start = reason.find("ERR_");
  if (start == std::string::npos) return BrowserFailure::NavigationFailed;
  std::size_t end = start;
  // The name ends at the first character that is not a capital, a digit or an underscore:
  // "net::ERR_CONNECTION_RESET at x" gives ERR_CONNECTION_RESET, hence SiteUnreachable.
  while (end < reason.size() && (std::isupper(static_cast<unsigned char>(reason[end])) ||
                                 std::isdigit(static_cast<unsigned char>(reason[end])) || reason[end] == '_'))
    ++end;
  const std::string name = reason.substr(start, end - start);
  static const std::set<std::string> proxy = {"ERR_PROXY_CONNECTION_FAILED", "ERR_TUNNEL_CONNECTION_FAILED",
                                              "ERR_SOCKS_CONNECTION_FAILED"};
  static const std::set<std::string> site = {
      "ERR_NAME_NOT_RESOLVED",     "ERR_NAME_RESOLUTION_FAILED", "ERR_CONNECTION_REFUSED", "ERR_CONNECTION_TIMED_OUT",
      "ERR_TIMED_OUT",             "ERR_ADDRESS_UNREACHABLE",    "ERR_INTERNET_DISCONNECTED", "ERR_CONNECTION_FAILED",
      "ERR_CONNECTION_RESET",      "ERR_CONNECTION_CLOSED",      "ERR_NETWORK_CHANGED"};
  // Whole names are compared, so one that merely begins like a listed name does not match and
  // falls through to NavigationFailed.
  if (proxy.count(name)) return BrowserFailure::ProxyUnreachable;
  if (site.count(name)) return BrowserFailure::SiteUnreachable;
  return BrowserFailure::NavigationFailed;
}

std::optional<HeldRequest> heldRequest(const Message& event) {
  if (event.method != "Fetch.requestPaused" || !event.params.is_object()) return std::nullopt;
  const json& params = event.params;
  // Without an id the request could not be answered, so such an event is not reported as held. The
  // other fields have defaults.
  if (!params.contains("requestId") || !params["requestId"].is_string() || !params.contains("request") ||
      !params["request"].is_object())
    return std::nullopt;
  const json& request = params["request"];
  HeldRequest held;
  held.id = params["requestId"].get<std::string>();
  held.url = request.value("url", "");
  held.method = request.value("method", "GET");
  if (request.contains("headers") && request["headers"].is_object())
    for (const auto& [name, value] : request["headers"].items())
      if (value.is_string()) held.headers.emplace_back(name, value.get<std::string>());
  held.body = request.value("postData", "");
  held.resource_type = params.value("resourceType", "");
  return held;
}

// The request stays paused until it is answered through answerLogin() with this request_id.
std::optional<LoginAsked> loginAsked(const Message& event) {
  if (event.method != "Fetch.authRequired" || !event.params.is_object() || !event.params.contains("requestId") ||
      !event.params["requestId"].is_string())
    return std::nullopt;
  const json& challenge = event.params.value("authChallenge", json::object());
  // by_proxy is true only when the challenge names the proxy as its source. A missing challenge
  // counts as the site's, which keeps the proxy's login from being meant for it.
  return LoginAsked{event.params["requestId"].get<std::string>(),
                    challenge.is_object() && challenge.value("source", "") == "Proxy"};
}

Call continueRequest(const std::string& request_id) { return {"Fetch.continueRequest", {{"requestId", request_id}}}; }

Call answerLogin(const std::string& request_id, const std::string& user, const std::string& password) {
  json answer = {{"response", "CancelAuth"}};
  // The user name alone decides: with an empty one the challenge is cancelled, even if a password
  // was passed.
  if (!user.empty()) answer = {{"response", "ProvideCredentials"}, {"username", user}, {"password", password}};
  return {"Fetch.continueWithAuth", {{"requestId", request_id}, {"authChallengeResponse", answer}}};
}

namespace {

std::string base64(std::string_view bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The exact output length, four characters for each started group of three bytes: 4 bytes give
  // (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes make one 24-bit number, cut into four 6-bit digits: "Man" becomes "TWFu". The
    // casts stop bytes above 127 from being sign-extended into their neighbours' bits.
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], kDigits[n & 63]};
  }
  // One byte left gives two digits and two pads, as "M" gives "TQ=="; two bytes left give three
  // and one, as "Ma" gives "TWE=".
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], '='};
  }
  return out;
}

}  // namespace

Call fulfillRequest(const std::string& request_id, int status,
                    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body) {
  json list = json::array();
  // A list of pairs keeps repeated names apart, so several Set-Cookie headers all reach the page.
  for (const auto& [name, value] : headers) list.push_back({{"name", name}, {"value", value}});
  // The body may be an image or other binary data, which JSON text cannot hold as it is, so it
  // travels as base64.
  return {"Fetch.fulfillRequest",
          {{"requestId", request_id}, {"responseCode", status}, {"responseHeaders", list}, {"body", base64(body)}}};
}

Call failRequest(const std::string& request_id, const std::string& reason) {
  return {"Fetch.failRequest", {{"requestId", request_id}, {"errorReason", reason}}};
}

BrowserFailure scriptFailureKind(const std::string& exception_text) {
  // A page without the course's state object, or with one that lacks the course.
  for (const char* missing : {"is not defined", "Cannot read properties of undefined", "Cannot read properties of null"})
    if (exception_text.find(missing) != std::string::npos) return BrowserFailure::ScriptMissingValue;
  // For example, "ReferenceError: x is not defined" was caught above, while "TypeError: f is not a
  // function" ends here.
  return BrowserFailure::ScriptError;
}

// Taken by value so that a caller done with the reply can move it in, and a large value is not
// copied on its way out.
json scriptValue(json result) {
  // A script that throws still gets a successful reply, with the exception described inside its
  // result.
  if (result.is_object() && result.contains("exceptionDetails")) {
    const json& details = result["exceptionDetails"];
    std::string text = details.value("text", "");
    if (details.contains("exception") && details["exception"].is_object()) {
      const json& exception = details["exception"];
      // An Error object has a description such as "TypeError: ...". A thrown plain value has none
      // and is shown as JSON: throw "x" gives Uncaught "x". Failing both, the general text is
      // kept.
      if (exception.contains("description") && exception["description"].is_string()) {
        text = exception["description"].get<std::string>();
      } else if (exception.contains("value")) {
        text = "Uncaught " + exception["value"].dump();
      }
    }
    // The description goes on with the stack trace. Dropping it keeps the message short and stops
    // the trace from affecting the kind of failure.
    const std::string first_line = text.substr(0, text.find('\n'));
    throw BrowserError(scriptFailureKind(first_line), first_line);
  }
  if (!result.is_object() || !result.contains("result") || !result["result"].is_object()) {
    throw std::runtime_error(bilingual("浏览器的回答缺少结果", "the browser's answer lacks a result") + ": " +
                             result.dump().substr(0, 200));
  }
  json& remote = result["result"];
  // undefined, and what has no JSON form (NaN, Infinity, -0), come back without a value. Moved
  // out: a page's text may be most of a quarter of a gigabyte.
  return remote.contains("value") ? std::move(remote["value"]) : json();
}

std::optional<std::string> elementReference(const json& result) {
  // scriptValue() works on a copy here, called for its exception alone, so a script error in a
  // lookup is reported just as in a script.
  if (result.is_object() && result.contains("exceptionDetails")) scriptValue(result);  // throws
  if (!result.is_object() || !result.contains("result")) return std::nullopt;
  const json& remote = result["result"];
  // A null result carries no objectId, so an element that is not there gives nothing, and the
  // caller may try again.
  if (remote.contains("objectId") && remote["objectId"].is_string()) return remote["objectId"].get<std::string>();
  return std::nullopt;
}

}  // namespace devtools
