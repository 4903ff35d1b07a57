// browser_test.cpp: BrowserSession against the real headless Chromium over its pipe: each operation, its failures, the start and the end.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browser/browser_session.h"
#include "browser/find_browser.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "test_support.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kBrowser = kSystemChromium;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Keep-alive settings for the browser's connections.
std::function<void(httplib::Server&)> withKeepAlive(const std::function<void(httplib::Server&)>& routes) {
  return [routes](httplib::Server& server) {
    routes(server);
    server.set_keep_alive_timeout(1);  // the browser's idle connections must not hold up stop()
  };
}

// ---- BrowserSession against pages on loopback ----

// A 1x1 GIF, served slowly so that the page's load event comes late.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                       43);

const std::map<std::string, std::string> kPages = {
    {"/blank.html", "<!doctype html><title>blank</title>"},
    {"/slow-load.html",
     "<!doctype html><body><img src='/slow.gif'>"
     "<script>window.addEventListener('load', () => { window.loadState = 'loaded'; });</script></body>"},
    {"/late.html",
     "<!doctype html><body><script>setTimeout(() => { const d = document.createElement('div');"
     " d.className = 'late'; d.textContent = 'arrived'; document.body.appendChild(d); }, 700);</script></body>"},
    {"/lookup.html",
     "<!doctype html><body><a id='outside'>out</a>"
     "<div class='box' id='box1'><span><a id='inner1'>one</a></span><a id='inner2'>two</a></div>"
     "<div class='box' id='box2'><a id='inner3'>three</a></div>"
     "<p class='1st x:y' id='odd'>odd</p><div class='multi item' id='m1'></div><div class='item' id='m2'></div>"
     "</body>"},
    {"/dir/links.html",
     "<!doctype html><body><a class='rel' href='sub/page.html?q=1'>r</a><img class='pic' src='../img/pic.gif'>"
     "<a class='abs' href='https://example.org/z'>a</a></body>"},
    // Dialogs nobody is there to answer: in a script the page runs while it loads, and after.
    {"/alert-inline.html", "<!doctype html><body><script>alert('hello');</script><p class='after'>after</p></body>"},
    // Dialogs without end: every 5 ms, and once more as the page is left.
    {"/dialog-loop.html",
     "<!doctype html><title>loop</title><script>setInterval(() => alert('again'), 5);"
     "window.addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = 'stay'; });"
     "window.addEventListener('unload', () => { for (let i = 0; i < 50; ++i) alert('bye'); });</script>"},
    {"/confirm-after-load.html",
     "<!doctype html><body><script>window.addEventListener('load', () => setTimeout(() => {"
     " window.answer = String(confirm('sure?')); }, 50));</script></body>"},
    {"/prompt-after-load.html",
     "<!doctype html><body><script>window.addEventListener('load', () => setTimeout(() => {"
     " window.answer = String(prompt('name?', 'x')); }, 50));</script></body>"},
    {"/text.html",
     "<!doctype html><body><div class='t'>Hello <span style='display:none'>secret</span><b>world</b></div>"
     "<div class='lines'><p>first</p><p>second</p></div></body>"},
};

class BrowserSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer(withKeepAlive([](httplib::Server& s) {
      for (const auto& [path, html] : kPages) {
        s.Get(path, [html = html](const httplib::Request&, httplib::Response& res) {
          res.set_content(html, "text/html");
        });
      }
      s.Get("/slow.gif", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        res.set_content(kGif, "image/gif");
      });
      s.Get("/img/pic.gif", [](const httplib::Request&, httplib::Response& res) { res.set_content(kGif, "image/gif"); });
      // Pages answered with a status other than success, with a page to show and without.
      s.Get("/gone.html", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<!doctype html><title>not here</title>", "text/html");
      });
      s.Get("/empty-503.html", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
      s.Get("/moved.html", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/gone.html"); });
    }));
    const auto start = Clock::now();
    try {
      session_ = new BrowserSession(kBrowser);
      std::cout << "[ timing   ] session start " << secondsSince(start) << " s\n";
    } catch (const std::exception& e) {
      start_failure_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (session_ == nullptr) GTEST_FAIL() << "no browser session: " << start_failure_;
    session_->setImplicitWait(0);
  }
  BrowserSession& s() { return *session_; }
  std::string url(const std::string& path) { return server_->url(path); }

  static LoopbackServer* server_;
  static BrowserSession* session_;
  static std::string start_failure_;
};
LoopbackServer* BrowserSessionTest::server_ = nullptr;
BrowserSession* BrowserSessionTest::session_ = nullptr;
std::string BrowserSessionTest::start_failure_;

TEST_F(BrowserSessionTest, NavigateReturnsAfterTheLoadEvent) {
  s().navigate(url("/slow-load.html"));
  // Set by the load handler, which waits for the slow image.
  EXPECT_EQ(s().executeScript("return window.loadState;"), json("loaded"));
  EXPECT_EQ(s().executeScript("return location.pathname;"), json("/slow-load.html"));
}

TEST_F(BrowserSessionTest, ImplicitWaitLetsLookupsWaitForLateElements) {
  s().navigate(url("/late.html"));
  s().setImplicitWait(3);
  EXPECT_EQ(s().text(s().findByClass("late")), "arrived");

  s().setImplicitWait(1);
  const auto start = Clock::now();
  try {
    s().findByClass("never");
    ADD_FAILURE() << "found an element that is not there";
  } catch (const BrowserError& e) {
    EXPECT_EQ(e.kind, BrowserFailure::NoSuchElement);
  }
  const double waited = secondsSince(start);
  EXPECT_GE(waited, 0.9);
  EXPECT_LE(waited, 5.0);
}

TEST_F(BrowserSessionTest, LookupsFindTheFirstMatchInDocumentOrder) {
  s().navigate(url("/lookup.html"));
  const struct {
    const char* how;
    std::string name;
    std::string id;
  } cases[] = {
      {"class", "box", "box1"},  {"class", "item", "m1"}, {"class", "multi", "m1"},
      {"class", "1st", "odd"},   // needs CSS escaping
      {"class", "x:y", "odd"},   // likewise
      {"tag", "a", "outside"},   {"tag", "p", "odd"},
  };
  for (const auto& c : cases) {
    const Element found = std::string(c.how) == "class" ? s().findByClass(c.name) : s().findByTag(c.name);
    EXPECT_EQ(s().attribute(found, "id"), c.id) << c.how << " " << c.name;
  }

  const Element box = s().findByClass("box");
  EXPECT_EQ(s().attribute(s().findByTagIn(box, "a"), "id"), "inner1") << "nested links count, in document order";
  try {
    s().findByTagIn(box, "p");  // there is a <p> on the page, but not inside the box
    ADD_FAILURE() << "found a <p> inside the box";
  } catch (const BrowserError& e) {
    EXPECT_EQ(e.kind, BrowserFailure::NoSuchElement);
  }
}

TEST_F(BrowserSessionTest, AttributesAreResolvedProperties) {
  s().navigate(url("/dir/links.html"));
  EXPECT_EQ(s().attribute(s().findByClass("rel"), "href"), url("/dir/sub/page.html?q=1"));
  EXPECT_EQ(s().attribute(s().findByClass("pic"), "src"), url("/img/pic.gif"));
  EXPECT_EQ(s().attribute(s().findByClass("abs"), "href"), "https://example.org/z");
  EXPECT_EQ(s().attribute(s().findByClass("rel"), "noSuchProperty"), "");
}

TEST_F(BrowserSessionTest, TextIsTheVisibleText) {
  s().navigate(url("/text.html"));
  EXPECT_EQ(s().text(s().findByClass("t")), "Hello world");
  EXPECT_EQ(s().text(s().findByClass("lines")), "first\nsecond");
}

TEST_F(BrowserSessionTest, ScriptResults) {
  s().navigate(url("/blank.html"));
  const struct {
    std::string script;
    json expected;
  } cases[] = {
      {"return 12;", json(12)},
      {"return 2.5;", json(2.5)},
      {"return 'ten';", json("ten")},
      {"return '';", json("")},
      {"return null;", json(nullptr)},
      {"return ({}).nope;", json(nullptr)},
      {"return document.title;", json("blank")},
  };
  for (const auto& c : cases) {
    // dump() tells 12 from 12.0, so an integer must come back as an integer.
    EXPECT_EQ(s().executeScript(c.script).dump(), c.expected.dump()) << c.script;
  }

  try {
    s().executeScript("throw new Error('boom-42');");
    ADD_FAILURE() << "a throwing script did not fail";
  } catch (const BrowserError& e) {
    EXPECT_EQ(e.kind, BrowserFailure::ScriptError);
    EXPECT_NE(std::string(e.what()).find("boom-42"), std::string::npos) << e.what();
  }
  // Reading what the page lacks is told apart by the browser's own words for it: a page without
  // the course's state object, or with one that lacks the course.
  for (const char* script : {"return __NUXT__.state;", "return window.nothing.state;", "return document.body.nothing.x;"}) {
    try {
      s().executeScript(script);
      ADD_FAILURE() << script << ": read what is not there";
    } catch (const BrowserError& e) {
      EXPECT_EQ(e.kind, BrowserFailure::ScriptMissingValue) << script << ": " << e.what();
    }
  }

  // The session still works after the failed script; and a rough figure for the report.
  constexpr int kRounds = 20;
  const auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) ASSERT_EQ(s().executeScript("return 1;"), json(1));
  std::cout << "[ timing   ] script round trip " << secondsSince(start) * 1000 / kRounds << " ms\n";
}

TEST_F(BrowserSessionTest, LoneSurrogatesComeBackAsReplacementCharacters) {
  s().navigate(url("/blank.html"));
  const struct {
    std::string script;
    std::string expected;
  } cases[] = {
      {"return 'a\\ud800b';", "a\xEF\xBF\xBD" "b"},
      {"return 'a\\udc00';", "a\xEF\xBF\xBD"},
      {"return '\\udc00\\ud800';", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"return '\\ud83d\\ude00 \\\\ud800';", "\xF0\x9F\x98\x80 \\ud800"},  // a whole pair, and an escaped backslash
  };
  for (const auto& c : cases) {
    // Each time the session goes on: the message it could not read does not stay in its way.
    EXPECT_EQ(s().executeScript(c.script), json(c.expected)) << c.script;
    EXPECT_EQ(s().executeScript("return 7;"), json(7)) << c.script;
  }
}

TEST_F(BrowserSessionTest, DialogsAreDismissedAtOnce) {
  s().setImplicitWait(5);
  s().navigate(url("/alert-inline.html"));
  EXPECT_EQ(s().text(s().findByClass("after")), "after");
  const struct {
    std::string page;
    std::string answer;
  } cases[] = {{"/confirm-after-load.html", "false"}, {"/prompt-after-load.html", "null"}};
  for (const auto& c : cases) {
    s().navigate(url(c.page));
    json answer;
    for (int i = 0; i < 100 && answer.is_null(); ++i) {
      answer = s().executeScript("return window.answer === undefined ? null : window.answer;");
      if (answer.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(answer, json(c.answer)) << c.page;
  }
}

// A page that keeps opening dialogs cannot hold the next navigation: it gets a clean page.
TEST_F(BrowserSessionTest, APageOfEndlessDialogsHoldsNotTheNextPage) {
  for (int round = 0; round < 2; ++round) {
    s().navigate(url("/dialog-loop.html"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // some hundred dialogs come and go
    s().navigate(url("/blank.html"));
    EXPECT_EQ(s().executeScript("return document.title;"), json("blank")) << round;
  }
}

TEST_F(BrowserSessionTest, ACrashedPageFailsAtOnceAndTheNextPageOpens) {
  s().navigate(url("/blank.html"));
  std::optional<BrowserFailure> error;
  try {
    s().navigate("chrome://crash");  // its renderer crashes, as one out of memory does
  } catch (const BrowserError& e) {
    error = e.kind;
  }
  // The navigation may fail on its own first; the crash is told a moment later.
  for (int i = 0; i < 100 && error != BrowserFailure::PageCrashed; ++i) {
    try {
      s().executeScript("return 1;");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } catch (const BrowserError& e) {
      error = e.kind;
    }
  }
  EXPECT_EQ(error, BrowserFailure::PageCrashed);
  s().navigate(url("/blank.html"));
  EXPECT_EQ(s().executeScript("return document.title;"), json("blank"));
}

TEST_F(BrowserSessionTest, APageThatDoesNotLoadFailsWithTheBrowsersReason) {
  // A port nobody listens on: the connection is refused.
  const int closed_port = [] {
    LoopbackServer gone([](httplib::Server&) {});
    return gone.port();
  }();
  try {
    s().navigate("http://127.0.0.1:" + std::to_string(closed_port) + "/nothing.html");
    ADD_FAILURE() << "a page that cannot load was taken as loaded";
  } catch (const BrowserError& e) {
    EXPECT_EQ(e.kind, BrowserFailure::SiteUnreachable) << e.what();
    EXPECT_NE(std::string(e.what()).find("navigation failed: net::ERR_CONNECTION_REFUSED"), std::string::npos) << e.what();
  }
  // The session goes on.
  s().navigate(url("/blank.html"));
  EXPECT_EQ(s().executeScript("return document.title;"), json("blank"));
}

TEST_F(BrowserSessionTest, APageAnsweredWithAnErrorStatusFailsWithThatStatus) {
  const std::pair<std::string, int> cases[] = {{"/gone.html", 404}, {"/empty-503.html", 503}, {"/moved.html", 404}};
  for (const auto& [path, status] : cases) {
    try {
      s().navigate(url(path));
      ADD_FAILURE() << path << ": a page answered " << status << " was taken as loaded";
    } catch (const BrowserError& e) {
      EXPECT_EQ(e.kind, BrowserFailure::HttpStatus) << path << ": " << e.what();
      EXPECT_EQ(e.http_status, status) << path << ": " << e.what();
    }
  }
  // A page after them is read as ever.
  s().navigate(url("/blank.html"));
  EXPECT_EQ(s().executeScript("return document.title;"), json("blank"));
}

// ---- Starting and ending sessions ----

bool alive(int pid, const ProcStat& then) {
  const auto now = readStat(pid);
  return now && now->start_time == then.start_time && now->state != 'Z' && now->state != 'X';
}

// Every descriptor of the process, as "fd -> target".
std::map<int, std::string> descriptors(int pid) {
  std::map<int, std::string> fds;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code link_ec;
    fds[std::stoi(entry.path().filename().string())] = std::filesystem::read_symlink(entry.path(), link_ec).string();
  }
  return fds;
}

std::map<std::string, std::string> environmentOf(int pid) {
  std::map<std::string, std::string> env;
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/environ"));
  for (std::string entry; std::getline(in, entry, '\0');) {
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

TEST(BrowserLifetime, StartsWithOnlyItsPipeAndAllowedEnvironmentAndQuitLeavesNothing) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><p>hi</p>", "text/html");
    });
  });
  // Descriptors of ours that the browser must not get, and a variable it must not see.
  const std::string marker_folder = makeTempFolder();
  const std::string marker = marker_folder + "/ours";
  writeFile(marker, "");
  const int stray = open(marker.c_str(), O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(stray, 0);
  const ScopedEnv secret("COURSEDL_TEST_SECRET", "s3cret-token");
  const ScopedEnv lang("LC_ALL", "C.UTF-8");
  // Proxy variables with a login (none of them reachable: the page is on loopback, which they skip).
  const ScopedEnv no_proxy("no_proxy", "127.0.0.1,localhost");
  std::vector<std::unique_ptr<ScopedEnv>> proxies;
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
    proxies.push_back(std::make_unique<ScopedEnv>(name, "http://me:s3cret-proxy@127.0.0.1:9"));

  auto start = Clock::now();
  BrowserSession session(kBrowser);
  std::cout << "[ timing   ] session start " << secondsSince(start) << " s\n";
  close(stray);
  session.navigate(server.url("/page.html"));  // brings up a renderer too

  const int pid = session.browserPid();
  // The browser's own descriptors 0 to 4: null, null, its error pipe, then the control pipe.
  const std::map<int, std::string> fds = descriptors(pid);
  ASSERT_TRUE(fds.count(3) && fds.count(4));
  EXPECT_EQ(fds.at(3).rfind("pipe:", 0), 0u) << fds.at(3);
  EXPECT_EQ(fds.at(4).rfind("pipe:", 0), 0u) << fds.at(4);
  for (const auto& [fd, target] : fds) EXPECT_NE(target, marker) << "fd " << fd << " came from us";
  std::filesystem::remove_all(marker_folder);
  const std::map<std::string, std::string> env = environmentOf(pid);
  EXPECT_EQ(env.count("COURSEDL_TEST_SECRET"), 0u);
  // Read as another account could read it (under root the browser runs as the helper account,
  // which can read its own): no password.
  const std::string environ_file = "/proc/" + std::to_string(pid) + "/environ";
  EXPECT_EQ(readFile(environ_file).find("s3cret"), std::string::npos);
  if (const std::optional<Account> helper = helperAccount(); helper && std::filesystem::exists("/usr/bin/setpriv")) {
    const ProgramRun as_helper =
        runProgram("/usr/bin/setpriv", "", "/", 30, {},
                   {"--reuid=" + std::to_string(helper->uid), "--regid=" + std::to_string(helper->gid), "--clear-groups",
                    "/bin/cat", environ_file});
    EXPECT_EQ(as_helper.status, 0) << as_helper.err;
    EXPECT_NE(as_helper.out.find("HOME="), std::string::npos) << as_helper.err;
    EXPECT_EQ(as_helper.out.find("s3cret"), std::string::npos);
  }
  EXPECT_EQ(env.at("no_proxy"), "127.0.0.1,localhost");
  EXPECT_EQ(env.count("SUDO_UID"), 0u);
  EXPECT_EQ(env.at("LC_ALL"), "C.UTF-8");
  const std::string folder = session.privateFolder();
  EXPECT_EQ(env.at("HOME"), folder);
  EXPECT_EQ(env.at("TMPDIR"), folder);

  const std::map<int, ProcStat> tree = processTree(pid);
  ASSERT_GE(tree.size(), 3u) << "expected the browser and its helpers";
  ASSERT_TRUE(std::filesystem::exists(folder + "/profile")) << folder;

  start = Clock::now();
  session.quit();
  std::cout << "[ timing   ] quit " << secondsSince(start) << " s\n";
  EXPECT_EQ(session.browserPid(), -1);

  std::vector<int> survivors;
  for (int round = 0; round < 100; ++round) {  // up to 10 s
    survivors.clear();
    for (const auto& [p, stat] : tree) {
      if (alive(p, stat)) survivors.push_back(p);
    }
    if (survivors.empty() && !std::filesystem::exists(folder)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(survivors.empty()) << survivors.size() << " of " << tree.size() << " processes still run, e.g. pid "
                                 << survivors.front();
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the private folder was left behind: " << folder;

  EXPECT_NO_THROW(session.quit());
  EXPECT_ANY_THROW(session.executeScript("return 1;")) << "no commands once the session has ended";
}

TEST(BrowserLifetime, ALongTemporaryFolderStillStartsTheBrowser) {
  // 70 characters: the browser's socket would not fit under it.
  std::string parent = makeTempFolder();
  std::string tmp = parent + "/";
  tmp += std::string(70 - tmp.size(), 'x');
  ASSERT_EQ(tmp.size(), 70u);
  std::filesystem::create_directories(tmp);
  ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
  ASSERT_EQ(chmod(parent.c_str(), 0755), 0);
  const ScopedEnv tmpdir("TMPDIR", tmp.c_str());
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>long</title>", "text/html");
    });
  });
  {
    BrowserSession session(kBrowser);
    session.navigate(server.url("/page.html"));
    EXPECT_EQ(session.executeScript("return document.title;"), json("long"));
    EXPECT_LE(session.privateFolder().size(), 60u) << session.privateFolder();
  }
  std::filesystem::remove_all(parent);
}

TEST(BrowserLifetime, StartFailuresNameTheBrowserAndItsLastWords) {
  const std::string folder = makeTempFolder();
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  const std::string talker = folder + "/talker";
  writeFile(talker, "#!/bin/sh\necho 'first line' >&2\necho 'cannot open display: nowhere' >&2\nexit 3\n");
  ASSERT_EQ(chmod(talker.c_str(), 0755), 0);
  const struct {
    std::string browser;
    std::vector<std::string> message_parts;
  } cases[] = {
      {"/nonexistent/chrome", {"/nonexistent/chrome"}},
      {talker, {talker, "exited at start", "cannot open display: nowhere"}},
  };
  for (const auto& c : cases) {
    const auto start = Clock::now();
    try {
      BrowserSession session(c.browser);
      ADD_FAILURE() << "started a session with " << c.browser;
    } catch (const std::runtime_error& e) {
      for (const std::string& part : c.message_parts) EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
    EXPECT_LT(secondsSince(start), 20.0) << c.browser << ": should fail well before the start wait runs out";
  }
  std::filesystem::remove_all(folder);
}

TEST(FindBrowser, GivenThenEnvironmentThenUsualPlaces) {
  static std::set<std::string> present;
  present = {"/opt/a/chrome", "/usr/bin/chromium", "/usr/bin/microsoft-edge"};
  const auto exists = [](const std::string& p) { return present.count(p) > 0; };
  const std::vector<std::string> usual = {"/usr/bin/google-chrome", "/usr/bin/chromium", "/usr/bin/microsoft-edge"};
  EXPECT_EQ(chooseBrowser("/opt/a/chrome", "/usr/bin/microsoft-edge", usual, "", exists), "/opt/a/chrome");
  EXPECT_EQ(chooseBrowser("", "/usr/bin/microsoft-edge", usual, "", exists), "/usr/bin/microsoft-edge");
  EXPECT_EQ(chooseBrowser("", "", usual, "", exists), "/usr/bin/chromium");
  const struct {
    std::string given, env;
    std::vector<std::string> usual;
    std::string named;
  } missing[] = {
      {"/nope/chrome", "/usr/bin/chromium", usual, "--browser /nope/chrome"},  // no quiet fallback
      {"", "/nope/edge", usual, "COURSEDL_BROWSER=/nope/edge"},
      {"", "", {"/x/google-chrome"}, "the places"},
  };
  for (const auto& m : missing) {
    try {
      chooseBrowser(m.given, m.env, m.usual, "the places", exists);
      ADD_FAILURE() << m.named;
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("没有找到浏览器 (no browser found): ", 0), 0u) << what;
      EXPECT_NE(what.find(m.named), std::string::npos) << what;
      EXPECT_NE(what.find("--browser"), std::string::npos) << what;
      EXPECT_NE(what.find("COURSEDL_BROWSER"), std::string::npos) << what;
    }
  }
}

// ---- Running as root: the browser runs as another account ----

TEST(HelperAccount, TheSudoUserWhenValidElseNobody) {
  if (geteuid() != 0) GTEST_SKIP() << "only root hands the browser to another account";
  const std::optional<Account> found_nobody = accountNamed("nobody");
  ASSERT_TRUE(found_nobody);
  const Account nobody = *found_nobody;
  const std::optional<Account> daemon = accountNamed("daemon");  // a user every Debian system has
  ASSERT_TRUE(daemon);
  const std::string daemon_uid = std::to_string(daemon->uid);
  const struct {
    const char* sudo_uid;
    const char* sudo_gid;
    Account expected;
  } cases[] = {
      {daemon_uid.c_str(), "1234", {daemon->uid, 1234}},
      {nullptr, nullptr, nobody},
      {"0", "0", nobody},                   // root is no drop
      {daemon_uid.c_str(), "0", nobody},    // nor is root's group
      {"3999999999", "1234", nobody},        // no such user
      {"12ab", "1234", nobody},
      {"", "", nobody},
      {"-1", "1234", nobody},
      {daemon_uid.c_str(), nullptr, nobody},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sudo_uid ? c.sudo_uid : "(unset)") + " " + (c.sudo_gid ? c.sudo_gid : "(unset)"));
    const ScopedEnv uid("SUDO_UID", c.sudo_uid);
    const ScopedEnv gid("SUDO_GID", c.sudo_gid);
    const std::optional<Account> account = helperAccount();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->uid, c.expected.uid);
    EXPECT_EQ(account->gid, c.expected.gid);
  }
}

TEST(AsRoot, TheBrowserRunsAsAnotherAccountInAFolderOfItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "the drop only happens as root";
  const ScopedEnv no_sudo_uid("SUDO_UID", nullptr);
  const std::optional<Account> account = helperAccount();
  ASSERT_TRUE(account);

  BrowserSession session(kBrowser);
  const std::map<int, ProcStat> tree = processTree(session.browserPid());
  ASSERT_GE(tree.size(), 2u);
  for (const auto& entry : tree) {
    const std::vector<unsigned> uids = processUids(entry.first);
    if (uids.empty()) continue;  // ended meanwhile
    EXPECT_EQ(uids, std::vector<unsigned>(4, account->uid)) << commandLine(entry.first).front();
  }
  for (const std::string& arg : commandLine(session.browserPid())) EXPECT_NE(arg, "--no-sandbox") << "it keeps its sandbox";

  const std::string folder = session.privateFolder();
  ASSERT_EQ(folder.rfind(checkedTemporaryParent() + "/", 0), 0u) << folder;
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, account->uid);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A root-only file read through the browser.
  try {
    session.navigate("file:///etc/shadow");
    const json shown = session.executeScript("return document.body ? document.body.innerText : '';");
    EXPECT_EQ(shown.get<std::string>().find("root:"), std::string::npos) << "the browser read /etc/shadow";
  } catch (const BrowserError& e) {
    EXPECT_NE(std::string(e.what()).find("ERR_ACCESS_DENIED"), std::string::npos) << e.what();
  }
  session.quit();
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

}  // namespace
