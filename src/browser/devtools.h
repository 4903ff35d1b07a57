// devtools.h: the DevTools protocol as the browser session speaks it over the pipe: the commands it
// sends, the splitting of what comes back into messages, and the reading of replies and events (pure).
#pragma once

#include "common/cookies_file.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/driver.h"

namespace devtools {

// One command as sent on the pipe: the JSON object, then the NUL that ends every message.
// session_id: the page's session, "" for the browser itself.
std::string command(int id, const std::string& method, const nlohmann::json& params,
                    const std::string& session_id = "");

// A message that came back: the reply to a command (id set) or an event.
struct Message {
  std::optional<int> id;
  std::string method;      // events
  std::string session_id;  // "" for the browser's own
  nlohmann::json result;   // replies: the result, or null after an error
  nlohmann::json params;   // events
  std::optional<std::string> error;  // replies: the browser's message when the command failed
};
Message read(const nlohmann::json& message);
Message read(nlohmann::json&& message);  // its result and params moved out

// Makes every lone UTF-16 surrogate escape ("\ud800" without its pair) in the JSON text U+FFFD,
// in place ("\ufffd" is as long): a page's text may hold one, and the JSON library refuses the
// whole message for it.
void repairLoneSurrogates(std::string& json_text);
std::string withLoneSurrogatesRepaired(std::string_view json_text);  // the same on a copy

// Far beyond any reply a course page gives; a page must not make us hold gigabytes.
constexpr std::size_t kLargestMessage = std::size_t{256} << 20;

// Splits what the browser sends into messages (each ended by NUL). A message that cannot be read,
// or is larger than the cap, comes out as an error reply to its command (its id, when its start
// names one) and the reading goes on after it; such an event is dropped.
class MessageReader {
 public:
  explicit MessageReader(std::size_t largest = kLargestMessage) : largest_(largest) {}
  // The messages that bytes complete, in order.
  std::vector<Message> take(std::string_view bytes);

 private:
  void finish(std::vector<Message>& out);  // buffer_ holds one whole message
  std::string buffer_;        // the start of a message not yet whole
  std::size_t largest_;
  bool skipping_ = false;     // inside a message over the cap: its bytes are dropped up to its end
  std::optional<int> skipped_id_;
};

// The commands of the session, as method and parameters.
struct Call {
  std::string method;
  nlohmann::json params;
};
Call createPage();                                      // Target.createTarget: a blank page
Call attachToPage(const std::string& target_id);        // Target.attachToTarget, one flat session
Call enablePageEvents();                                // Page.enable: the load event
Call setCookies(const std::vector<BrowserCookie>& cookies);  // Network.setCookies
Call browserVersion();                                // Browser.getVersion: its userAgent
Call enableNetworkEvents();                             // Network.enable: the page's own response
Call navigate(const std::string& url);                  // Page.navigate
Call runScript(const std::string& body);                // the body of a function, its value returned by value
Call firstByClass(const std::string& class_name);       // an element or null, by reference
Call firstByTag(const std::string& tag);
Call firstByTagIn(const std::string& parent_id, const std::string& tag);
Call property(const std::string& element_id, const std::string& name);  // by value
Call visibleText(const std::string& element_id);                        // by value
Call closeBrowser();                                    // Browser.close
Call enableCrashEvents();                               // Inspector.enable: the page's crash
Call closePage(const std::string& target_id);           // Target.closeTarget

// A Fetch.requestPaused event's request; nothing for any other event.
struct HeldRequest {
  std::string id;  // the browser's requestId
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // the request's postData, "" when none
  std::string resource_type;  // "Document", "Script", "Media", ...
};
std::optional<HeldRequest> heldRequest(const Message& event);
// A Fetch.authRequired event: the request, and whether a proxy (not the site) asks; nothing for
// any other event.
struct LoginAsked {
  std::string request_id;
  bool by_proxy = false;
};
std::optional<LoginAsked> loginAsked(const Message& event);
Call continueRequest(const std::string& request_id);  // Fetch.continueRequest: sent as it is
// Fetch.continueWithAuth: the login given; without one (user ""), the login refused, so the page
// sees the answer that asked.
Call answerLogin(const std::string& request_id, const std::string& user, const std::string& password);
// Fetch.fulfillRequest: the answer made elsewhere, as the page receives it.
Call fulfillRequest(const std::string& request_id, int status,
                    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body);
// Fetch.failRequest: the request fails as a network fault of that name ("ConnectionFailed", ...).
Call failRequest(const std::string& request_id, const std::string& reason);

// The reply to a dialog the page opened (Page.javascriptDialogOpening): dismissed at once, as
// nobody is there to answer it; a page being left is let go. Nothing for any other event.
std::optional<Call> dialogReply(const Message& event);
// Whether the event tells that the page (its session, or its target by id) has crashed.
bool pageCrashed(const Message& event, const std::string& page_session, const std::string& target_id);

// Target.createTarget's reply: the page's target id. Target.attachToTarget's: its session id.
std::string targetId(const nlohmann::json& result);
std::string sessionId(const nlohmann::json& result);
// Page.navigate's reply: the browser's reason when the page could not be loaded.
std::optional<std::string> navigationFailure(const nlohmann::json& result);
// The kind of a failed navigation, by the net::ERR_* name in the browser's reason: the proxy or the
// site unreachable, or NavigationFailed for any other.
BrowserFailure navigationFailureKind(const std::string& reason);
// A Network.responseReceived event for a page's own document: the navigation it belongs to (the
// loaderId that Page.navigate gave) and its HTTP status. Nothing for any other event or resource.
struct DocumentResponse {
  std::string loader_id;
  int status = 0;
};
std::optional<DocumentResponse> documentResponse(const Message& event);
// Whether a page's status is one to read it by: a success, or a cached copy still good.
bool pageStatusIsSuccess(int status);
// The kind of a script's exception, by its text: ScriptMissingValue when it read a name or a
// property of a value the page does not have, ScriptError for any other.
BrowserFailure scriptFailureKind(const std::string& exception_text);
// A script's reply (Runtime.evaluate, Runtime.callFunctionOn by value): its value, with null for
// undefined. Throws BrowserError (scriptFailureKind, the exception's text) when the script threw.
nlohmann::json scriptValue(nlohmann::json result);
// A lookup's reply (by reference): the element's object id, or nothing when the script gave null.
std::optional<std::string> elementReference(const nlohmann::json& result);

}  // namespace devtools
