// program_scenarios.h: the whole-program runs both builds make, the Linux program and the Windows
// one under wine, written once as a table; each build's suite runs every row.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture_site.h"

// One run: what is typed and given, and what must come of it.
struct ProgramScenario {
  std::string name;
  // What is typed at the questions, from the site's addresses.
  std::function<std::vector<std::string>(const FixtureSite&)> replies{};
  // Its arguments and environment; "{missing browser}" stands for a path of the program's
  // system where no browser is, "{named browser}" for a browser it can run.
  std::vector<std::string> args{}, env{};
  int status = 0;
  std::vector<std::string> printed{};    // each in its output
  std::vector<std::string> not_printed{};  // none of these
  std::string error{};                   // its error stream starts with this; "": it says nothing
  bool prints_nothing = false;           // not even its banner
  bool asks_nothing_of_the_site = false;
  // What the working folder holds after it.
  std::function<void(const FixtureSite&, const std::string& folder)> files{};
};

// Its name in gtest's messages, not its bytes.
inline void PrintTo(const ProgramScenario& row, std::ostream* out) { *out << row.name; }

// The courses the rows read: calculus (12 episodes), single, broken.
void addScenarioCourses(FixtureSite& site);
const std::vector<ProgramScenario>& programScenarios();
// The row's name, for the test's.
std::string scenarioName(const testing::TestParamInfo<ProgramScenario>& row);
