// webdriver_test.cpp: the HTTP transport and ChromeSession against the real ChromeDriver and headless Chromium.
#include <dirent.h>
#include <pwd.h>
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

#include "platform/private_folder.h"
#include "platform/process.h"
#include "test_support.h"
#include "webdriver/chrome_session.h"
#include "webdriver/http_transport.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kDriver = kSystemChromeDriver;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Keep-alive settings for the browser's and the transport's connections.
std::function<void(httplib::Server&)> withKeepAlive(const std::function<void(httplib::Server&)>& routes) {
  // The returned function keeps its own copy of the routes, as it can be called after the argument
  // it was built from is gone. The routes are registered first, so the two settings below win over
  // whatever they set.
  return [routes](httplib::Server& server) {
    routes(server);
    server.set_keep_alive_timeout(1);        // the browser's idle connections must not hold up stop()
    server.set_keep_alive_max_count(1000);  // not the default 5: connection reuse is under test
  };
}

// ---- HttpTransport against a plain HTTP server ----

struct Seen {
  // The server's handlers run on its own threads while the test thread reads the results, so the
  // lists and the set are touched under this lock.
  std::mutex mutex;
  std::set<int> client_ports;
  std::vector<std::string> expect_headers;
  std::vector<std::string> content_types;
};

// Both the server's handlers and the test use the same Seen by reference, so it has to be declared
// before the server and thereby outlive it.
void echoRoutes(httplib::Server& server, Seen& seen) {
  const auto echo = [&seen](const httplib::Request& req, httplib::Response& res) {
    {
      // The lock covers just the recording and is released before the answer is built.
      std::lock_guard<std::mutex> lock(seen.mutex);
      seen.client_ports.insert(req.remote_port);
      if (req.has_header("Expect")) seen.expect_headers.push_back(req.get_header_value("Expect"));
      if (req.method == "POST") seen.content_types.push_back(req.get_header_value("Content-Type"));
    }
    res.status = req.path == "/missing" ? 404 : 200;
    res.set_content(req.method + " " + req.path + " " + req.body, "text/plain");
  };
  // This route must be registered before the ".*" ones: httplib takes the first pattern that
  // matches, so the echo would otherwise answer /slow at once and the timeout test would have
  // nothing to wait for.
  server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("late", "text/plain");
  });
  server.Get(".*", echo);
  server.Post(".*", echo);
  server.Delete(".*", echo);
}


TEST(HttpTransportTest, RequestsShareOneConnectionAndCarryTheirOwnMethodAndBody) {
  Seen seen;
  LoopbackServer server(withKeepAlive([&seen](httplib::Server& s) { echoRoutes(s, seen); }));
  // The driver is on loopback: a proxy in the environment must be bypassed.
  const ScopedEnv proxy("http_proxy", "http://127.0.0.1:9");

  // Two MiB is also more than one socket read, so the echo shows that the body arrives whole in
  // both directions.
  const std::string big(2 * 1024 * 1024, 'x');  // large enough for curl to want "100 Continue"
  const struct {
    std::string method, path, body;
    long status;
  } requests[] = {
      {"POST", "/session", R"({"a":1})", 200},
      {"GET", "/status", "", 200},  // no leftover POST body
      {"DELETE", "/session/1", "", 200},
      {"POST", "/big", big, 200},
      {"GET", "/missing", "", 404},  // a status is an answer, not a failure
      {"POST", "/empty", "", 200},
  };
  {
    // The transport lives in its own block, so its connection is closed before the records are
    // examined.
    HttpTransport transport(server.url(""));
    for (const auto& r : requests) {
      const HttpAnswer answer = transport.request(r.method, r.path, r.body, 5000);
      EXPECT_EQ(answer.status, r.status) << r.method << " " << r.path;
      // The comparison sits inside EXPECT_TRUE so that a mismatch on /big does not print megabytes
      // of x.
      EXPECT_TRUE(answer.body == r.method + " " + r.path + " " + r.body) << r.method << " " << r.path;
    }
  }

  // The server is still running at this point, so the records are read under the lock.
  std::lock_guard<std::mutex> lock(seen.mutex);
  // A new TCP connection would normally come from another local port. One distinct port over six
  // requests therefore means that a single connection served them, the 404 included.
  EXPECT_EQ(seen.client_ports.size(), 1u) << "each request should reuse the kept-alive connection";
  // The streamed text is evaluated only when the check fails, that is when the list has an entry,
  // so front() is not reached on an empty list.
  EXPECT_TRUE(seen.expect_headers.empty()) << seen.expect_headers.front();
  for (const std::string& type : seen.content_types) EXPECT_EQ(type, "application/json");
}

TEST(HttpTransportTest, ConnectionFailuresAndTimeoutsThrow) {
  Seen seen;
  LoopbackServer server(withKeepAlive([&seen](httplib::Server& s) { echoRoutes(s, seen); }));

  // Nothing should be listening on this port, so the connection is refused; the 2000 ms are just
  // an upper bound.
  HttpTransport nobody("http://127.0.0.1:" + std::to_string(freeLoopbackPort()));
  EXPECT_THROW(nobody.request("GET", "/status", "", 2000), std::runtime_error);

  // One transport serves both requests below. The second expects "GET /status " with its trailing
  // blank, because the echo joins method, path and an empty body with blanks. A late answer to
  // /slow turning up there would fail the comparison.
  HttpTransport transport(server.url(""));
  // The answer would come after 1.5 s, so only the timeout makes this throw.
  EXPECT_THROW(transport.request("GET", "/slow", "", 200), std::runtime_error);
  // The handle stays usable after a failed request.
  EXPECT_EQ(transport.request("GET", "/status", "", 5000).body, "GET /status ");
}

// ---- ChromeSession against pages on loopback ----

// A 1x1 GIF, served slowly so that the page's load event comes late.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                       43);

// Each key is the path its page is served under. /late.html adds its element 700 ms after the
// script runs, /lookup.html has class names that are no valid CSS identifiers as they stand, and
// /dir/links.html lies one level down so that its relative links have something to resolve
// against.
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
    {"/text.html",
     "<!doctype html><body><div class='t'>Hello <span style='display:none'>secret</span><b>world</b></div>"
     "<div class='lines'><p>first</p><p>second</p></div></body>"},
};

// Starting a browser is slow, so the tests of this suite share one server and one session. The
// loaded page and the implicit wait carry over from test to test: each test navigates first, and
// SetUp puts the wait back to 0.
class ChromeSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer(withKeepAlive([](httplib::Server& s) {
      for (const auto& [path, html] : kPages) {
        // The init capture gives each handler its own copy of the page, independent of the loop's
        // binding.
        s.Get(path, [html = html](const httplib::Request&, httplib::Response& res) {
          res.set_content(html, "text/html");
        });
      }
      s.Get("/slow.gif", [](const httplib::Request&, httplib::Response& res) {
        // The delay holds back the load event of /slow-load.html. A navigate() that returned
        // before that event would find window.loadState still undefined.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        res.set_content(kGif, "image/gif");
      });
      s.Get("/img/pic.gif", [](const httplib::Request&, httplib::Response& res) { res.set_content(kGif, "image/gif"); });
    }));
    const auto start = Clock::now();
    try {
      session_ = new ChromeSession(kDriver, browserArguments(), {"enable-logging"});
      std::cout << "[ timing   ] session start " << secondsSince(start) << " s\n";
    } catch (const std::exception& e) {
      // The failure is kept rather than thrown on: session_ stays null, and SetUp then fails each
      // test with this message.
      start_failure_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    // The browser goes before the server, so no page is still talking to a server that is being
    // stopped. If the start failed, deleting the null pointer does nothing.
    delete session_;
    session_ = nullptr;
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // GTEST_FAIL returns from SetUp, so the null session is not used on the next line. A fatal
    // failure here also makes GoogleTest skip the test body, which would dereference it through
    // s().
    if (session_ == nullptr) GTEST_FAIL() << "no browser session: " << start_failure_;
    session_->setImplicitWait(0);
  }
  ChromeSession& s() { return *session_; }
  std::string url(const std::string& path) { return server_->url(path); }

  static LoopbackServer* server_;
  static ChromeSession* session_;
  static std::string start_failure_;
};
LoopbackServer* ChromeSessionTest::server_ = nullptr;
ChromeSession* ChromeSessionTest::session_ = nullptr;
std::string ChromeSessionTest::start_failure_;

TEST_F(ChromeSessionTest, NavigateReturnsAfterTheLoadEvent) {
  s().navigate(url("/slow-load.html"));
  // Set by the load handler, which waits for the slow image.
  EXPECT_EQ(s().executeScript("return window.loadState;"), json("loaded"));
  EXPECT_EQ(s().executeScript("return location.pathname;"), json("/slow-load.html"));
}

TEST_F(ChromeSessionTest, ImplicitWaitLetsLookupsWaitForLateElements) {
  s().navigate(url("/late.html"));
  // The element comes after about 0.7 s, well inside the 3 s. With the wait of 0 set by SetUp the
  // lookup would fail at once.
  s().setImplicitWait(3);
  EXPECT_EQ(s().text(s().findByClass("late")), "arrived");

  s().setImplicitWait(1);
  const auto start = Clock::now();
  try {
    s().findByClass("never");
    ADD_FAILURE() << "found an element that is not there";
  } catch (const WebDriverError& e) {
    EXPECT_EQ(e.error, "no such element");
  }
  const double waited = secondsSince(start);
  // The lower bound shows that the lookup really waited its 1 s, less a little slack for timing.
  // The upper one leaves room for a slow machine but still catches a lookup that ignores the
  // limit.
  EXPECT_GE(waited, 0.9);
  EXPECT_LE(waited, 5.0);
}

TEST_F(ChromeSessionTest, LookupsFindTheFirstMatchInDocumentOrder) {
  s().navigate(url("/lookup.html"));
  // "item" expects m1 because that element has the classes "multi item" and stands before m2: a
  // class has to match one word of the attribute, not the whole of it.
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
    // c.how is a C string, so it is wrapped in std::string to compare characters rather than
    // pointers.
    const Element found = std::string(c.how) == "class" ? s().findByClass(c.name) : s().findByTag(c.name);
    EXPECT_EQ(s().attribute(found, "id"), c.id) << c.how << " " << c.name;
  }

  // inner1 sits in a span inside the box and inner2 directly in the box. A search of direct
  // children alone would return inner2, and one that ignored the box would return "outside".
  const Element box = s().findByClass("box");
  EXPECT_EQ(s().attribute(s().findByTagIn(box, "a"), "id"), "inner1") << "nested links count, in document order";
  try {
    s().findByTagIn(box, "p");  // there is a <p> on the page, but not inside the box
    ADD_FAILURE() << "found a <p> inside the box";
  } catch (const WebDriverError& e) {
    EXPECT_EQ(e.error, "no such element");
  }
}

TEST_F(ChromeSessionTest, AttributesAreResolvedProperties) {
  s().navigate(url("/dir/links.html"));
  // The markup says "sub/page.html?q=1" and "../img/pic.gif". Seen from /dir/links.html these
  // become /dir/sub/page.html?q=1 and /img/pic.gif, so the raw attribute text would fail here. A
  // property that does not exist reads as an empty string.
  EXPECT_EQ(s().attribute(s().findByClass("rel"), "href"), url("/dir/sub/page.html?q=1"));
  EXPECT_EQ(s().attribute(s().findByClass("pic"), "src"), url("/img/pic.gif"));
  EXPECT_EQ(s().attribute(s().findByClass("abs"), "href"), "https://example.org/z");
  EXPECT_EQ(s().attribute(s().findByClass("rel"), "noSuchProperty"), "");
}

TEST_F(ChromeSessionTest, TextIsTheVisibleText) {
  s().navigate(url("/text.html"));
  // The hidden span contributes nothing, and the two paragraphs of the second block come out on
  // lines of their own.
  EXPECT_EQ(s().text(s().findByClass("t")), "Hello world");
  EXPECT_EQ(s().text(s().findByClass("lines")), "first\nsecond");
}

TEST_F(ChromeSessionTest, ScriptResults) {
  s().navigate(url("/blank.html"));
  // A missing property is undefined in JavaScript, which has no JSON form, so it is expected as
  // null just like an explicit null.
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
  } catch (const WebDriverError& e) {
    EXPECT_EQ(e.error, "javascript error");
    EXPECT_NE(std::string(e.what()).find("boom-42"), std::string::npos) << e.what();
  }

  // The session still works after the failed script; and a rough figure for the report.
  constexpr int kRounds = 20;
  const auto start = Clock::now();
  // ASSERT_EQ ends the test at the first wrong answer instead of reporting the same failure in
  // each round.
  for (int i = 0; i < kRounds; ++i) ASSERT_EQ(s().executeScript("return 1;"), json(1));
  std::cout << "[ timing   ] script round trip " << secondsSince(start) * 1000 / kRounds << " ms\n";
}

// ---- Starting and ending sessions ----

// The browser profile folder the driver made for the session, from the browser's command line.
std::string profileFolder(const std::map<int, ProcStat>& tree) {
  // rfind(option, 0) can match only at position 0, which makes it a prefix test. The first process
  // in pid order that carries the option decides, and an empty result means that none does.
  const std::string option = "--user-data-dir=";
  for (const auto& entry : tree) {
    for (const std::string& arg : commandLine(entry.first)) {
      if (arg.rfind(option, 0) == 0) return arg.substr(option.size());
    }
  }
  return "";
}

// A pid can be given to a new process once the old one is gone, so the start time must match as
// well. Zombies (Z) and dead entries (X) have finished running and do not count as alive.
bool alive(int pid, const ProcStat& then) {
  const auto now = readStat(pid);
  return now && now->start_time == then.start_time && now->state != 'Z' && now->state != 'X';
}

TEST(ChromeSessionLifetime, QuitLeavesNoProcessOrProfileBehind) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><p>hi</p>", "text/html");
    });
  });
  auto start = Clock::now();
  ChromeSession session(kDriver, browserArguments(), {"enable-logging"});
  std::cout << "[ timing   ] session start " << secondsSince(start) << " s\n";
  session.navigate(server.url("/page.html"));  // brings up a renderer too

  // The tree has to be recorded before quit(): afterwards driverPid() is -1, and processes that
  // lost their parent could no longer be found from it. The start times kept here are what alive()
  // compares with.
  const std::map<int, ProcStat> tree = processTree(session.driverPid());
  ASSERT_GE(tree.size(), 3u) << "expected the driver, the browser and its helpers";
  const std::string profile = profileFolder(tree);
  ASSERT_FALSE(profile.empty());
  ASSERT_TRUE(std::filesystem::exists(profile)) << profile;

  start = Clock::now();
  session.quit();
  std::cout << "[ timing   ] quit " << secondsSince(start) << " s\n";
  EXPECT_EQ(session.driverPid(), -1);

  std::vector<int> survivors;
  for (int round = 0; round < 100; ++round) {  // up to 10 s
    // The list is rebuilt in each round, so after the loop it holds just the processes that were
    // still running at the last look.
    survivors.clear();
    for (const auto& [pid, stat] : tree) {
      if (alive(pid, stat)) survivors.push_back(pid);
    }
    if (survivors.empty() && !std::filesystem::exists(profile)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(survivors.empty()) << survivors.size() << " of " << tree.size() << " processes still run, e.g. pid "
                                 << survivors.front();
  EXPECT_FALSE(std::filesystem::exists(profile)) << "the browser profile was left behind: " << profile;

  // quit() may be called again once the session has ended, whereas a command must fail.
  EXPECT_NO_THROW(session.quit());
  EXPECT_ANY_THROW(session.executeScript("return 1;")) << "no commands once the session has ended";
}

TEST(ChromeSessionLifetime, StartFailuresAreClear) {
  // The first case has no program to run, and its message must name the path. The second runs but
  // never serves a port, so the early exit has to be noticed instead of being waited out.
  const struct {
    std::string driver;
    std::string message_part;
  } cases[] = {
      {"/nonexistent/chromedriver", "/nonexistent/chromedriver"},
      {"/bin/false", "exited at start"},  // runs, but exits at once: each retry fails fast
  };
  for (const auto& c : cases) {
    const auto start = Clock::now();
    try {
      ChromeSession session(c.driver, browserArguments(), {"enable-logging"});
      ADD_FAILURE() << "started a session with " << c.driver;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
    EXPECT_LT(secondsSince(start), 10.0) << c.driver << ": should fail well before the readiness wait runs out";
  }
}

// ---- Running as root: the driver and the browser run as another account ----

TEST(HelperAccount, TheSudoUserWhenValidElseNobody) {
  if (geteuid() != 0) GTEST_SKIP() << "only root hands the helpers to another account";
  const passwd* nobody_entry = getpwnam("nobody");
  ASSERT_NE(nobody_entry, nullptr);
  // The ids are copied out at once because getpwnam may return the same static storage again, and
  // the lookup of "daemon" below would then overwrite this entry.
  const Account nobody{nobody_entry->pw_uid, nobody_entry->pw_gid};
  const passwd* daemon_entry = getpwnam("daemon");  // a user every Debian system has
  ASSERT_NE(daemon_entry, nullptr);
  const std::string daemon_uid = std::to_string(daemon_entry->pw_uid);
  // An account from sudo counts only if both values are usable; otherwise the pair falls back to
  // nobody as a whole. In the first case the group is 1234 although daemon's own differs, so it is
  // taken from SUDO_GID and not from the user's entry. "12ab" must not pass as 12, nor "-1" wrap
  // round to a huge unsigned id.
  const struct {
    const char* sudo_uid;
    const char* sudo_gid;
    Account expected;
  } cases[] = {
      {daemon_uid.c_str(), "1234", {daemon_entry->pw_uid, 1234}},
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

// The attacks of another local user on a driver that root started: its port takes sessions from
// anyone on the machine. The browser's own reads and a second session's "binary" run as the helper
// account, so neither reaches what only root may.
TEST(AsRoot, DriverAndBrowserRunAsAnotherAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "the drop only happens as root";
  // The variable is cleared before helperAccount() is asked, so the account expected below is
  // worked out under the same environment the session starts in.
  const ScopedEnv no_sudo_uid("SUDO_UID", nullptr);
  const std::optional<Account> account = helperAccount();
  ASSERT_TRUE(account);
  const std::vector<std::string> args = browserArguments();
  EXPECT_EQ(std::count(args.begin(), args.end(), "--no-sandbox"), 0)
      << "the browser does not run as root: it keeps its sandbox";

  LoopbackServer server([](httplib::Server& s) {
    s.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><p>hi</p>", "text/html");
    });
  });
  ChromeSession session(kDriver, args, {"enable-logging"});
  session.navigate(server.url("/page.html"));

  const std::map<int, ProcStat> tree = processTree(session.driverPid());
  ASSERT_GE(tree.size(), 3u);
  for (const auto& entry : tree) {
    const std::vector<unsigned> uids = processUids(entry.first);
    if (uids.empty()) continue;  // ended meanwhile
    // Linux keeps a real, an effective, a saved and a filesystem uid for each process. All four
    // must have changed, because a saved uid of 0 would let the process become root again.
    EXPECT_EQ(uids, std::vector<unsigned>(4, account->uid)) << commandLine(entry.first).front();
  }

  // The browser's profile lies in a folder of the helper account's own, not loose in /tmp.
  const std::string profile = profileFolder(tree);
  const std::string folder = std::filesystem::path(profile).parent_path().string();
  ASSERT_EQ(folder.rfind(checkedTemporaryParent() + "/coursedl-browser-", 0), 0u) << profile;
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, account->uid);
  // st_mode also holds the file type, so it is masked down to the permission bits before the
  // comparison.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A root-only file read through the browser.
  session.navigate("file:///etc/shadow");
  // The script returns a string even when there is no body, so get<std::string>() below does not
  // throw on null.
  const json shown = session.executeScript("return document.body ? document.body.innerText : '';");
  EXPECT_EQ(shown.get<std::string>().find("root:"), std::string::npos) << "the browser read /etc/shadow";

  // A second session on the driver's port, with a "binary" of the attacker's that reports who
  // it runs as and tries to write into a root-only folder.
  std::string port;
  for (const std::string& arg : commandLine(session.driverPid())) {
    // "--port=" is seven characters long, hence substr(7).
    if (arg.rfind("--port=", 0) == 0) port = arg.substr(7);
  }
  ASSERT_FALSE(port.empty());
  const std::string shared = makeTempFolder();
  const std::string root_only = makeTempFolder();
  // The script runs as the helper account and must be able to leave its report here, so the folder
  // is open to all, with the sticky bit as on /tmp. The other folder stays closed to everyone but
  // its owner, root.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(root_only.c_str(), 0700), 0);
  const std::string script = shared + "/fake-browser";
  // The uid is reported before the second write is tried. The ran-as file thus proves that the
  // script ran, and only then does a missing "planted" file mean that the write was refused. As
  // the script is no browser and exits with 1, the driver cannot report a started session.
  writeFile(script, "#!/bin/sh\nid -u > " + shared + "/ran-as\necho owned > " + root_only + "/planted\nexit 1\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  // nlohmann's json turns a braced list into an object only if each element is a pair starting
  // with a string, so {"--headless"} stays an array of one argument.
  const json attack = {{"capabilities",
                        {{"alwaysMatch", {{"goog:chromeOptions", {{"binary", script}, {"args", {"--headless"}}}}}}}}};
  HttpTransport stranger("http://127.0.0.1:" + port);
  const HttpAnswer answer = stranger.request("POST", "/session", attack.dump(), 60000);
  EXPECT_NE(answer.status, 200) << answer.body;
  EXPECT_EQ(readFile(shared + "/ran-as"), std::to_string(account->uid) + "\n") << "the attacker's binary did not run, or as whom";
  EXPECT_FALSE(std::filesystem::exists(root_only + "/planted")) << "the attacker's binary wrote as root";
  std::filesystem::remove_all(shared);
  std::filesystem::remove_all(root_only);

  // The session of our own still works, and its folder goes with it.
  EXPECT_EQ(session.executeScript("return 1;"), json(1));
  // The session is ended by hand, as the folder check has to run after the end and its destructor
  // would come too late for that.
  session.quit();
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

}  // namespace
