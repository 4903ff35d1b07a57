// wire.h: the W3C WebDriver wire format: request bodies and the reading of answers and errors.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webdriver/driver.h"

namespace wire {

// The key under which W3C element references travel.
inline constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// New-session body: Chrome with the given arguments (in order) and excluded switches.
nlohmann::json newSessionBody(const std::vector<std::string>& args, const std::vector<std::string>& exclude_switches);

nlohmann::json navigateBody(const std::string& url);
nlohmann::json implicitWaitBody(double seconds);
// A class name becomes a CSS selector ".name", escaped where the name needs it.
nlohmann::json findByClassBody(const std::string& class_name);
nlohmann::json findByTagBody(const std::string& tag);
nlohmann::json executeBody(const std::string& script);

// The "value" of an answer; throws WebDriverError for an error answer or one that is no JSON.
// The text of a request body. Text that is not UTF-8 cannot travel as JSON: a clear WebDriverError
// rather than the JSON library's own message.
std::string requestText(const nlohmann::json& body);

nlohmann::json answerValue(long http_status, const std::string& body);

// The session id from a new-session answer's value.
std::string sessionId(const nlohmann::json& value);
// The element reference inside a find answer's value.
Element element(const nlohmann::json& value);

}  // namespace wire
