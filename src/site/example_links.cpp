// example_links.cpp: the example links on the host the build names.
#include "site/example_links.h"

#include "site/build_settings.h"

ExampleLinks exampleLinks() {
  const std::string site = "http://" + siteHost();
  return {site + "/newview/movie/courseintro?newurl=%2Fspecial%2Fcuvocw%2Fputaojiuwenhua.html&1447983787771",
          site + "/special/sp/singlevariablecalculus.html", site + "/newview/movie/free?pid=MF750DHJV&mid=MF751IN70"};
}
