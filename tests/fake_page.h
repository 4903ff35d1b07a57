// fake_page.h: an in-memory page for exact, fast checks of the page-reading logic.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/driver.h"

struct FakeElement {
  std::string text;
  std::map<std::string, std::string> properties;  // "href", "src"
  std::map<std::string, std::string> children_by_tag;  // tag -> id of the first such child
};

// Answers "return <path>" scripts from a JSON global object, the way a browser would:
// a missing field is null, a property of null/undefined throws, ".length" of an array
// is its size. Records every script it runs.
class FakePage : public Driver {
 public:
  nlohmann::json globals = nlohmann::json::object();  // e.g. {"__NUXT__": {...}}
  std::map<std::string, FakeElement> elements;        // id -> element
  std::map<std::string, std::string> first_by_class;  // class -> id
  std::map<std::string, std::string> first_by_tag;    // tag -> id
  std::vector<std::string> scripts;
  std::vector<std::string> visited;
  double implicit_wait = 0;
  bool quit_called = false;

  // Sets __NUXT__.state.movie.moiveList.
  void setList(const nlohmann::json& list);

  void navigate(const std::string& url) override { visited.push_back(url); }
  void setImplicitWait(double seconds) override { implicit_wait = seconds; }
  Element findByClass(const std::string& class_name) override;
  Element findByTag(const std::string& tag) override;
  Element findByTagIn(const Element& parent, const std::string& tag) override;
  std::string attribute(const Element& element, const std::string& name) override;
  std::string text(const Element& element) override;
  nlohmann::json executeScript(const std::string& script) override;
  void quit() override { quit_called = true; }
};
