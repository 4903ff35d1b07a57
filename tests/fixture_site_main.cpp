// fixture_site_main.cpp: the fixture course site on its own, for the offline demo and terminal tests.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fixture_site.h"

namespace {

volatile std::sig_atomic_t stopping = 0;

void onSignal(int) { stopping = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [SECONDS]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  // Bounded life, so a forgotten site never outlives its run for long.
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 3600;
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  FixtureSite site(port);
  FixtureCourse calculus = makeCourse("singlevariablecalculus", "单变量微积分", 12);
  calculus.media_size = 256 * 1024;
  site.addCourse(calculus);

  // Plain fields offer only the merged video: the real qualities sit in the "Orign" fields.
  FixtureCourse wine = makeCourse("putaojiuwenhua", "葡萄酒文化", 4,
                                  {"mp4ShareUrl", "mp4SdUrlOrign", "mp4HdUrlOrign", "mp4ShdUrlOrign", "mp4ShareUrlOrign"},
                                  {"中文"});
  for (FixtureEntry& e : wine.entries) e.fields["mp4SdUrl"] = e.fields["mp4HdUrl"] = e.fields["mp4ShdUrl"] = "";
  site.addCourse(wine);

  // Paced, so the progress lines of files in flight show.
  FixtureCourse slow = makeCourse("slowcourse", "慢速课程", 3, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
  for (FixtureEntry& e : slow.entries) e.fields["mp4HdUrl"] = e.fields["mp4ShdUrl"] = "";
  slow.media_size = 3 * 1024 * 1024;
  slow.bytes_per_second = 600 * 1024;
  site.addCourse(slow);

  FixtureCourse single = makeCourse("MF750DHJV", "公开课", 1, {"mp4SdUrl", "mp4HdUrl", "mp4ShareUrl"}, {"中文", "英文"});
  single.entries[0].title = "导论";
  single.entries[0].fields["mp4ShdUrl"] = "";
  site.addCourse(single);

  std::printf("fixture site on %s\n", site.base().c_str());
  std::printf("  course-intro link:  %s\n", site.courseIntro("putaojiuwenhua").c_str());
  std::printf("  old-style course:   %s\n", site.listPage("singlevariablecalculus").c_str());
  std::printf("  slow course:        %s\n", site.listPage("slowcourse").c_str());
  std::printf("  single video page:  %s\n", site.videoPage("MF750DHJV", 0).c_str());
  std::fflush(stdout);
  for (int i = 0; i < seconds * 10 && !stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
