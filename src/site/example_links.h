// example_links.h: one link of each kind the program reads, on the site's host, for the dialogue's
// banner and the examples of --help.
#pragma once

#include <string>

struct ExampleLinks {
  std::string course_intro;  // the course-intro page of a newer course
  std::string old_course;    // an old-style course list page
  std::string video_page;    // one video's own page
};

ExampleLinks exampleLinks();
