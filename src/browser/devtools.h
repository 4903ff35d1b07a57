// devtools.h: the DevTools protocol as the browser session speaks it over the pipe: the commands it
// sends, the splitting of what comes back into messages, and the reading of answers and events (pure).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace devtools {

// One command as sent on the pipe: the JSON object, then the NUL that ends every message.
// session_id: the page's session, "" for the browser itself.
std::string command(int id, const std::string& method, const nlohmann::json& params,
                    const std::string& session_id = "");

// Takes every whole message (ended by NUL) off the front of buffer, leaving a partial one.
// Throws when one is not JSON.
std::vector<nlohmann::json> takeMessages(std::string& buffer);

// A message that came back: the answer to a command (id set) or an event.
struct Message {
  std::optional<int> id;
  std::string method;      // events
  std::string session_id;  // "" for the browser's own
  nlohmann::json result;   // answers: the result, or null after an error
  nlohmann::json params;   // events
  std::optional<std::string> error;  // answers: the browser's message when the command failed
};
Message read(const nlohmann::json& message);

// The commands of the session, as method and parameters.
struct Call {
  std::string method;
  nlohmann::json params;
};
Call createPage();                                      // Target.createTarget: a blank page
Call attachToPage(const std::string& target_id);        // Target.attachToTarget, one flat session
Call enablePageEvents();                                // Page.enable: the load event
Call enableNetworkEvents();                             // Network.enable: the page's own answer
Call navigate(const std::string& url);                  // Page.navigate
Call runScript(const std::string& body);                // the body of a function, its value returned by value
Call firstByClass(const std::string& class_name);       // an element or null, by reference
Call firstByTag(const std::string& tag);
Call firstByTagIn(const std::string& parent_id, const std::string& tag);
Call property(const std::string& element_id, const std::string& name);  // by value
Call visibleText(const std::string& element_id);                        // by value
Call closeBrowser();                                    // Browser.close

// Target.createTarget's answer: the page's target id. Target.attachToTarget's: its session id.
std::string targetId(const nlohmann::json& result);
std::string sessionId(const nlohmann::json& result);
// Page.navigate's answer: the browser's reason when the page could not be loaded.
std::optional<std::string> navigationFailure(const nlohmann::json& result);
// A Network.responseReceived event for a page's own document: the navigation it answers (the
// loaderId that Page.navigate gave) and its HTTP status. Nothing for any other event or resource.
struct DocumentAnswer {
  std::string loader_id;
  int status = 0;
};
std::optional<DocumentAnswer> documentAnswer(const Message& event);
// Whether a page's status is one to read it by: a success, or a cached copy still good.
bool pageStatusIsSuccess(int status);
// A script's answer (Runtime.evaluate, Runtime.callFunctionOn by value): its value, with null for
// undefined. Throws BrowserError ("javascript error", the exception's text) when the script threw.
nlohmann::json scriptValue(const nlohmann::json& result);
// A lookup's answer (by reference): the element's object id, or nothing when the script gave null.
std::optional<std::string> elementReference(const nlohmann::json& result);

}  // namespace devtools
