// devtools.cpp: DevTools protocol messages and answers (pure).
#include "browser/devtools.h"

#include "browser/driver.h"
#include "messages.h"

using nlohmann::json;

namespace devtools {

std::string command(int id, const std::string& method, const json& params, const std::string& session_id) {
  json message = {{"id", id}, {"method", method}, {"params", params.is_null() ? json::object() : params}};
  if (!session_id.empty()) message["sessionId"] = session_id;
  // dump() escapes nothing it need not, but a NUL inside a text comes out as \u0000: the
  // message itself never holds the byte that ends it.
  std::string bytes;
  try {
    bytes = message.dump();
  } catch (const json::type_error&) {
    // Text that is not UTF-8 (a link typed in another encoding) cannot travel as JSON.
    throw BrowserError("invalid argument", bilingual("请求中有不是 UTF-8 的文本", "the request holds text that is not UTF-8"));
  }
  bytes.push_back('\0');
  return bytes;
}

std::vector<json> takeMessages(std::string& buffer) {
  std::vector<json> messages;
  std::size_t start = 0;
  for (std::size_t end; (end = buffer.find('\0', start)) != std::string::npos; start = end + 1) {
    json parsed = json::parse(buffer.begin() + static_cast<std::ptrdiff_t>(start),
                              buffer.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      throw std::runtime_error(bilingual("浏览器的回答无法读取", "unreadable answer from the browser") + ": " +
                               buffer.substr(start, std::min<std::size_t>(end - start, 200)));
    }
    messages.push_back(std::move(parsed));
  }
  buffer.erase(0, start);
  return messages;
}

Message read(const json& message) {
  Message m;
  if (message.contains("id") && message["id"].is_number_integer()) m.id = message["id"].get<int>();
  m.method = message.value("method", "");
  m.session_id = message.value("sessionId", "");
  if (message.contains("error")) {
    const json& error = message["error"];
    std::string text = error.is_object() ? error.value("message", "") : error.dump();
    if (error.is_object() && error.contains("data") && error["data"].is_string()) text += ": " + error["data"].get<std::string>();
    m.error = text.empty() ? error.dump() : text;
  }
  m.result = message.contains("result") ? message["result"] : json();
  m.params = message.contains("params") ? message["params"] : json::object();
  return m;
}

namespace {

// The answer's value for a key that must be a text.
std::string textField(const json& result, const char* key, const char* what) {
  if (!result.is_object() || !result.contains(key) || !result[key].is_string()) {
    throw std::runtime_error(bilingual("浏览器的回答缺少", "the browser's answer lacks") + " " + what + ": " + result.dump());
  }
  return result[key].get<std::string>();
}

// A function run on an element, with arguments given by value.
Call onElement(const std::string& element_id, const std::string& function, const json& arguments, bool by_value) {
  json args = json::array();
  for (const json& a : arguments) args.push_back({{"value", a}});
  return {"Runtime.callFunctionOn",
          {{"objectId", element_id},
           {"functionDeclaration", function},
           {"arguments", args},
           {"returnByValue", by_value},
           {"awaitPromise", false}}};
}

Call evaluate(const std::string& expression, bool by_value) {
  return {"Runtime.evaluate", {{"expression", expression}, {"returnByValue", by_value}, {"awaitPromise", false}}};
}

}  // namespace

Call createPage() { return {"Target.createTarget", {{"url", "about:blank"}}}; }

Call attachToPage(const std::string& target_id) {
  return {"Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}}};
}

Call enablePageEvents() { return {"Page.enable", json::object()}; }

Call enableNetworkEvents() { return {"Network.enable", json::object()}; }

Call navigate(const std::string& url) { return {"Page.navigate", {{"url", url}}}; }

Call runScript(const std::string& body) {
  // The line breaks keep a body that ends in a line comment from swallowing the call.
  return evaluate("(function () {\n" + body + "\n})()", true);
}

Call firstByClass(const std::string& class_name) {
  return evaluate("document.getElementsByClassName(" + json(class_name).dump() + ")[0] || null", false);
}

Call firstByTag(const std::string& tag) {
  return evaluate("document.getElementsByTagName(" + json(tag).dump() + ")[0] || null", false);
}

Call firstByTagIn(const std::string& parent_id, const std::string& tag) {
  return onElement(parent_id, "function (tag) { return this.getElementsByTagName(tag)[0] || null; }", json::array({tag}),
                   false);
}

Call property(const std::string& element_id, const std::string& name) {
  // The property, not the attribute: "href" and "src" come back resolved to absolute addresses.
  return onElement(element_id, "function (name) { const v = this[name]; return v === undefined ? null : v; }",
                   json::array({name}), true);
}

Call visibleText(const std::string& element_id) {
  // What is rendered, one line per line as shown: the blank lines of paragraph margins and the
  // blanks at the ends of lines go, a non-breaking space is a space.
  return onElement(element_id,
                   "function () { return (this.innerText || '').replace(/\\u00a0/g, ' ').split('\\n')"
                   ".map(l => l.trim()).filter(l => l !== '').join('\\n'); }",
                   json::array(), true);
}

Call closeBrowser() { return {"Browser.close", json::object()}; }

std::string targetId(const json& result) { return textField(result, "targetId", "targetId"); }

std::string sessionId(const json& result) { return textField(result, "sessionId", "sessionId"); }

std::optional<DocumentAnswer> documentAnswer(const Message& event) {
  if (event.method != "Network.responseReceived" || !event.params.is_object()) return std::nullopt;
  const json& params = event.params;
  if (params.value("type", "") != "Document" || !params.contains("loaderId") || !params["loaderId"].is_string() ||
      !params.contains("response") || !params["response"].is_object())
    return std::nullopt;
  const json& status = params["response"].value("status", json());
  if (!status.is_number()) return std::nullopt;
  return DocumentAnswer{params["loaderId"].get<std::string>(), status.get<int>()};
}

bool pageStatusIsSuccess(int status) { return (status >= 200 && status <= 299) || status == 304; }

std::optional<std::string> navigationFailure(const json& result) {
  if (result.is_object() && result.contains("errorText") && result["errorText"].is_string() &&
      !result["errorText"].get<std::string>().empty()) {
    return result["errorText"].get<std::string>();
  }
  return std::nullopt;
}

json scriptValue(const json& result) {
  if (result.is_object() && result.contains("exceptionDetails")) {
    const json& details = result["exceptionDetails"];
    std::string text = details.value("text", "");
    if (details.contains("exception") && details["exception"].is_object()) {
      const json& exception = details["exception"];
      if (exception.contains("description") && exception["description"].is_string()) {
        text = exception["description"].get<std::string>();
      } else if (exception.contains("value")) {
        text = "Uncaught " + exception["value"].dump();
      }
    }
    throw BrowserError("javascript error", text.substr(0, text.find('\n')));
  }
  if (!result.is_object() || !result.contains("result") || !result["result"].is_object()) {
    throw std::runtime_error(bilingual("浏览器的回答缺少结果", "the browser's answer lacks a result") + ": " + result.dump());
  }
  const json& remote = result["result"];
  // undefined, and what has no JSON form (NaN, Infinity, -0), come back without a value.
  return remote.contains("value") ? remote["value"] : json();
}

std::optional<std::string> elementReference(const json& result) {
  if (result.is_object() && result.contains("exceptionDetails")) scriptValue(result);  // throws
  if (!result.is_object() || !result.contains("result")) return std::nullopt;
  const json& remote = result["result"];
  if (remote.contains("objectId") && remote["objectId"].is_string()) return remote["objectId"].get<std::string>();
  return std::nullopt;
}

}  // namespace devtools
