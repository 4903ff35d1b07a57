// fake_page.cpp: evaluates property paths over JSON as a browser would evaluate them in a script.
#include "fake_page.h"

#include <cctype>

// Answers driver calls from in-memory maps that a test fills. Element lookups go from a class or
// tag to an id, and that id is the key into the shared elements map for text, properties and
// children. Scripts are never run as code: executeScript takes the path after "return " and walks
// it through the globals.
void FakePage::setList(const nlohmann::json& list) {
  globals["__NUXT__"] = {{"state", {{"movie", {{"moiveList", list}}}}}};
}

Element FakePage::findByClass(const std::string& class_name) {
  auto found = first_by_class.find(class_name);
  if (found == first_by_class.end()) throw BrowserError(BrowserFailure::NoSuchElement, "." + class_name);
  return {found->second};
}

Element FakePage::findByTag(const std::string& tag) {
  auto found = first_by_tag.find(tag);
  if (found == first_by_tag.end()) throw BrowserError(BrowserFailure::NoSuchElement, tag);
  return {found->second};
}

Element FakePage::findByTagIn(const Element& parent, const std::string& tag) {
  // An unknown parent id throws std::out_of_range here, whereas a missing child tag throws
  // BrowserError below.
  const auto& children = elements.at(parent.id).children_by_tag;
  auto found = children.find(tag);
  if (found == children.end()) throw BrowserError(BrowserFailure::NoSuchElement, tag + " in " + parent.id);
  return {found->second};
}

std::string FakePage::attribute(const Element& element, const std::string& name) {
  const auto& properties = elements.at(element.id).properties;
  auto found = properties.find(name);
  return found == properties.end() ? "" : found->second;
}

std::string FakePage::text(const Element& element) { return elements.at(element.id).text; }

nlohmann::json FakePage::executeScript(const std::string& script) {
  // Recorded before the check, so a rejected script is in the list too.
  scripts.push_back(script);
  std::string path = script;
  if (path.rfind("return ", 0) != 0) throw BrowserError(BrowserFailure::ScriptError, "fake page runs only return scripts");
  path = path.substr(7);
  if (!path.empty() && path.back() == ';') path.pop_back();

  // Walk "a.b[3].c": undefined is kept apart from null so that reading a property of
  // either throws, as in a browser.
  const nlohmann::json* value = &globals;
  bool undefined = false;
  // Declared outside the loop because value may point at it until the return.
  nlohmann::json length_holder;
  std::size_t at = 0;
  while (at < path.size()) {
    std::string key;
    if (path[at] == '.') ++at;
    if (path[at] == '[') {
      std::size_t close = path.find(']', at);
      // For "list[12]", at is 4 and close is 7, so key is "12" and the walk goes on from 8.
      key = path.substr(at + 1, close - at - 1);
      at = close + 1;
    } else {
      std::size_t end = at;
      while (end < path.size() && path[end] != '.' && path[end] != '[') ++end;
      key = path.substr(at, end - at);
      at = end;
    }
    // Tested only when another key follows: with empty globals "a" returns null, but "a.b" throws
    // while reading 'b'.
    if (undefined || value->is_null())
      throw BrowserError(BrowserFailure::ScriptMissingValue, "TypeError: Cannot read properties of " +
                                                               std::string(undefined ? "undefined" : "null") +
                                                               " (reading '" + key + "')");
    if (value->is_array() && key == "length") {
      length_holder = value->size();
      value = &length_holder;
    } else if (value->is_array() && !key.empty() && std::isdigit(static_cast<unsigned char>(key[0]))) {
      std::size_t i = std::stoul(key);
      // The bounds check matters, since a const json array does not check its index.
      if (i < value->size()) value = &(*value)[i]; else undefined = true;
    } else if (value->is_object() && value->contains(key)) {
      value = &(*value)[key];
    } else {
      undefined = true;
    }
  }
  // When undefined is set, value still points at the last parent found, so the flag decides first.
  return undefined ? nlohmann::json(nullptr) : *value;
}
