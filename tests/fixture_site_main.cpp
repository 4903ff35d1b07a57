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
  addDemoCourses(site);

  std::printf("fixture site on %s\n", site.base().c_str());
  std::printf("  course-intro link:  %s\n", site.courseIntro("putaojiuwenhua").c_str());
  std::printf("  old-style course:   %s\n", site.listPage("singlevariablecalculus").c_str());
  std::printf("  slow course:        %s\n", site.listPage("slowcourse").c_str());
  std::printf("  single video page:  %s\n", site.videoPage("MF750DHJV", 0).c_str());
  std::fflush(stdout);
  for (int i = 0; i < seconds * 10 && !stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
