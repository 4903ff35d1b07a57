// devtools_test.cpp: the DevTools messages the session sends and its reading of answers and events,
// against exchanges recorded from Chromium on its pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "browser/devtools.h"
#include "browser/held_requests.h"
#include "browser/driver.h"
#include "browser/launch.h"
#include "browser/long_texts.h"

using nlohmann::json;

namespace {

TEST(DevtoolsCommand, OneJsonObjectEndedByNul) {
  const std::string page = devtools::command(7, "Page.navigate", {{"url", "http://a/\u0001\0b"}}, "SESSION1");
  ASSERT_EQ(page.back(), '\0');
  EXPECT_EQ(page.find('\0'), page.size() - 1) << "a NUL inside a text would end the message early";
  const json sent = json::parse(page.substr(0, page.size() - 1));
  EXPECT_EQ(sent, json::parse(R"({"id":7,"method":"Page.navigate","params":{"url":"http://a/\u0001"},"sessionId":"SESSION1"})"));
  // The browser's own commands carry no session; a command without parameters still has an object.
  EXPECT_EQ(devtools::command(1, "Browser.close", nullptr), std::string(R"({"id":1,"method":"Browser.close","params":{}})") + '\0');
}

TEST(DevtoolsCommand, TextThatIsNotUtf8IsAClearErrorNotTheJsonLibrarys) {
  try {
    devtools::command(2, "Page.navigate", {{"url", "http://h/\xff\xfe"}}, "S");
    ADD_FAILURE() << "no error";
  } catch (const BrowserError& e) {
    EXPECT_NE(std::string(e.what()).find("不是 UTF-8 的文本 (the request holds text that is not UTF-8)"), std::string::npos)
        << e.what();
    EXPECT_EQ(std::string(e.what()).find("json"), std::string::npos) << e.what();
  }
}

TEST(DevtoolsMessages, SplitAtEachNulKeepingAPartialOne) {
  devtools::MessageReader reader;
  const std::vector<devtools::Message> messages = reader.take(
      std::string(R"({"id":1,"result":{}})") + '\0' + R"({"method":"Page.loadEventFired","params":{"timestamp":1.5},"sessionId":"S"})" + '\0' + R"({"id":2,"res)");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(*messages[0].id, 1);
  EXPECT_EQ(messages[1].method, "Page.loadEventFired");
  EXPECT_EQ(messages[1].session_id, "S");
  const std::vector<devtools::Message> rest = reader.take(std::string(R"(ult":{"x":3}})") + '\0');
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].result, json::parse(R"({"x":3})"));

  // One byte at a time: each search goes on from where the last stopped, and still finds every end.
  const std::string two = std::string(R"({"id":5,"result":{"v":"a\u0000b"}})") + '\0' + R"({"id":6,"result":{}})" + '\0';
  std::vector<int> ids;
  for (char c : two)
    for (const devtools::Message& m : reader.take(std::string(1, c))) ids.push_back(m.id.value_or(-1));
  EXPECT_EQ(ids, (std::vector<int>{5, 6}));
}

TEST(DevtoolsMessages, AnUnreadableMessageFailsOnlyItsCommand) {
  struct Case {
    std::string what;
    std::string message;
    std::optional<int> failed_id;  // nothing: dropped
  };
  const Case cases[] = {
      {"not JSON, its id first", R"({"id":4,"result":{"value":"a)" "\x01" R"(b}})", 4},
      {"a text that is not UTF-8", "{\"id\":8,\"result\":{\"value\":\"\xff\xfe\"}}", 8},
      {"not an object", "[1,2]", std::nullopt},
      {"an event", R"({"method":"Page.x","params":{"a":tru})", std::nullopt},
  };
  for (const Case& c : cases) {
    devtools::MessageReader reader;
    const std::vector<devtools::Message> out =
        reader.take(c.message + '\0' + R"({"id":9,"result":{"value":"next"}})" + '\0');
    const std::size_t failed = c.failed_id ? 1 : 0;
    ASSERT_EQ(out.size(), failed + 1) << c.what;
    if (c.failed_id) {
      EXPECT_EQ(out[0].id, c.failed_id) << c.what;
      ASSERT_TRUE(out[0].error) << c.what;
      EXPECT_NE(out[0].error->find("浏览器的回答无法读取"), std::string::npos) << *out[0].error;
    }
    EXPECT_EQ(out[failed].id, 9) << c.what;
    EXPECT_EQ(out[failed].result, json::parse(R"({"value":"next"})")) << c.what;
  }
}

TEST(DevtoolsMessages, AMessageOverTheCapFailsItsCommandAndIsSkipped) {
  // A 64-byte cap stands for the real one; the message comes in pieces, as from the pipe.
  devtools::MessageReader reader(64);
  const std::string huge = R"({"id":12,"result":{"value":")" + std::string(500, 'x') + R"("}})";
  std::vector<devtools::Message> out;
  for (std::size_t at = 0; at < huge.size(); at += 30) {
    for (devtools::Message& m : reader.take(huge.substr(at, 30))) out.push_back(std::move(m));
  }
  for (devtools::Message& m : reader.take(std::string(1, '\0') + R"({"id":13,"result":{}})" + '\0')) out.push_back(std::move(m));
  // Whole in one piece, too.
  for (devtools::Message& m : reader.take(huge + '\0' + R"({"id":14,"result":{}})" + '\0')) out.push_back(std::move(m));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].id, 12);
  ASSERT_TRUE(out[0].error);
  EXPECT_NE(out[0].error->find("浏览器的回答太大"), std::string::npos) << *out[0].error;
  EXPECT_EQ(out[1].id, 13);
  EXPECT_FALSE(out[1].error);
  EXPECT_EQ(out[2].id, 12);
  EXPECT_TRUE(out[2].error);
  EXPECT_EQ(out[3].id, 14);
  EXPECT_FALSE(out[3].error);
}

// The repair is made where the message lies, whatever pieces it came in: cut anywhere, even inside
// the escape, it reads the same.
TEST(DevtoolsMessages, ALoneSurrogateCutAnywhereIsRepairedInTheMessage) {
  const std::string message = R"({"id":3,"result":{"value":"a\ud800b\\ud800\ud83d\ude00"}})";
  for (std::size_t cut = 0; cut <= message.size(); ++cut) {
    devtools::MessageReader reader;
    std::vector<devtools::Message> out = reader.take(message.substr(0, cut));
    for (devtools::Message& m : reader.take(message.substr(cut) + '\0')) out.push_back(std::move(m));
    ASSERT_EQ(out.size(), 1u) << cut;
    EXPECT_FALSE(out[0].error) << cut;
    EXPECT_EQ(out[0].result, json::parse(R"({"value":"a\ufffdb\\ud800\ud83d\ude00"})")) << cut;
  }
}

TEST(DevtoolsMessages, LoneSurrogatesAreRepaired) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {R"("a\ud800b")", R"("a\ufffdb")"},
      {R"("\uDBFF")", R"("\ufffd")"},
      {R"("\udc00\ud800")", R"("\ufffd\ufffd")"},
      {R"("\ud800\ud800\udc00")", R"("\ufffd\ud800\udc00")"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},   // a pair stays
      {R"("\\ud800")", R"("\\ud800")"},             // an escaped backslash, then text
      {R"("\\\ud800")", R"("\\\ufffd")"},
      {R"("\u00e9\n\"")", R"("\u00e9\n\"")"},
      {R"("\ud800)", R"("\ufffd)"},                 // cut short: no pair to find
      {R"("\ud8)", R"("\ud8)"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(devtools::withLoneSurrogatesRepaired(c.in), c.out) << c.in;
    if (c.out.size() > 1 && c.out.back() == '"') {
      EXPECT_TRUE(json::accept(c.out)) << c.out;
    }
  }
}

TEST(DevtoolsMessages, DialogsAndCrashes) {
  // Recorded events of a page session.
  const auto event = [](const char* text) { return devtools::read(json::parse(text)); };
  const auto confirm = devtools::dialogReply(event(
      R"({"method":"Page.javascriptDialogOpening","params":{"url":"http://a/","message":"sure?","type":"confirm","hasBrowserHandler":false,"defaultPrompt":""},"sessionId":"S"})"));
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->method, "Page.handleJavaScriptDialog");
  EXPECT_EQ(confirm->params, json::parse(R"({"accept":false})"));
  const auto leaving = devtools::dialogReply(event(
      R"({"method":"Page.javascriptDialogOpening","params":{"url":"http://a/","message":"","type":"beforeunload"},"sessionId":"S"})"));
  ASSERT_TRUE(leaving);
  EXPECT_EQ(leaving->params, json::parse(R"({"accept":true})"));
  EXPECT_FALSE(devtools::dialogReply(event(R"({"method":"Page.loadEventFired","params":{},"sessionId":"S"})")));

  EXPECT_TRUE(devtools::pageCrashed(event(R"({"method":"Inspector.targetCrashed","params":{},"sessionId":"S"})"), "S", "T"));
  EXPECT_FALSE(devtools::pageCrashed(event(R"({"method":"Inspector.targetCrashed","params":{},"sessionId":"OTHER"})"), "S", "T"));
  EXPECT_TRUE(devtools::pageCrashed(
      event(R"({"method":"Target.targetCrashed","params":{"targetId":"T","status":"crashed","errorCode":9}})"), "S", "T"));
  EXPECT_FALSE(devtools::pageCrashed(
      event(R"({"method":"Target.targetCrashed","params":{"targetId":"U","status":"crashed","errorCode":9}})"), "S", "T"));
}

// The page's requests held for a proxy that wants a login: what the session reads of the events
// (in the form Chromium sends them) and what it answers.
TEST(DevtoolsHeldRequests, ReadAndAnswered) {
  const auto event = [](const char* text) { return devtools::read(json::parse(text)); };
  const auto held = devtools::heldRequest(event(
      R"({"method":"Fetch.requestPaused","params":{"requestId":"interception-job-1.0","request":{"url":"http://h/p?a=1",)"
      R"("method":"POST","headers":{"Accept":"text/html","User-Agent":"UA"},"postData":"x=1","initialPriority":"VeryHigh",)"
      R"("referrerPolicy":"strict-origin-when-cross-origin"},"frameId":"F","resourceType":"Document"},"sessionId":"S"})"));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->id, "interception-job-1.0");
  EXPECT_EQ(held->url, "http://h/p?a=1");
  EXPECT_EQ(held->method, "POST");
  EXPECT_EQ(held->headers, (std::vector<std::pair<std::string, std::string>>{{"Accept", "text/html"}, {"User-Agent", "UA"}}));
  EXPECT_EQ(held->body, "x=1");
  EXPECT_EQ(held->resource_type, "Document");
  EXPECT_FALSE(devtools::heldRequest(event(R"({"method":"Page.loadEventFired","params":{},"sessionId":"S"})")));
  EXPECT_FALSE(devtools::heldRequest(event(R"({"method":"Fetch.requestPaused","params":{"requestId":"1"},"sessionId":"S"})")));

  const auto by_proxy = devtools::loginAsked(event(
      R"({"method":"Fetch.authRequired","params":{"requestId":"interception-job-2.0","request":{"url":"http://h/"},)"
      R"("frameId":"F","resourceType":"Document","authChallenge":{"source":"Proxy","origin":"http://127.0.0.1:3128",)"
      R"("scheme":"basic","realm":"Tinyproxy"}},"sessionId":"S"})"));
  ASSERT_TRUE(by_proxy);
  EXPECT_EQ(by_proxy->request_id, "interception-job-2.0");
  EXPECT_TRUE(by_proxy->by_proxy);
  const auto by_site = devtools::loginAsked(event(
      R"({"method":"Fetch.authRequired","params":{"requestId":"3","authChallenge":{"source":"Server","origin":"http://h",)"
      R"("scheme":"basic","realm":"r"}},"sessionId":"S"})"));
  ASSERT_TRUE(by_site);
  EXPECT_FALSE(by_site->by_proxy);

  EXPECT_EQ(devtools::answerLogin("2", "me", "pw").params,
            json::parse(R"({"requestId":"2","authChallengeResponse":{"response":"ProvideCredentials","username":"me","password":"pw"}})"));
  EXPECT_EQ(devtools::answerLogin("3", "", "pw").params,
            json::parse(R"({"requestId":"3","authChallengeResponse":{"response":"CancelAuth"}})"));
  EXPECT_EQ(devtools::continueRequest("1").params, json::parse(R"({"requestId":"1"})"));
  EXPECT_EQ(devtools::failRequest("1", "ConnectionFailed").params,
            json::parse(R"({"requestId":"1","errorReason":"ConnectionFailed"})"));
  // The body as base64, every length of its last group; bytes of any value.
  const std::pair<std::string, std::string> bodies[] = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"页", "6aG1"}, {std::string("\0\xff\x10", 3), "AP8Q"}};
  for (const auto& [body, base64] : bodies) {
    const devtools::Call fulfil = devtools::fulfillRequest("4", 200, {{"Content-Type", "text/html"}}, body);
    EXPECT_EQ(fulfil.method, "Fetch.fulfillRequest");
    EXPECT_EQ(fulfil.params, json({{"requestId", "4"},
                                   {"responseCode", 200},
                                   {"responseHeaders", json::parse(R"([{"name":"Content-Type","value":"text/html"}])")},
                                   {"body", base64}}))
        << body;
  }
}

TEST(DevtoolsMessages, AnswersErrorsAndEvents) {
  // Recorded: an answer, a failed command, and an event of a page session.
  const devtools::Message answer = devtools::read(json::parse(
      R"({"id":3,"result":{"sessionId":"9D2C5E0C0B6F4E3A1F5E2A7B8C9D0E1F"},"sessionId":""})"));
  EXPECT_EQ(*answer.id, 3);
  EXPECT_FALSE(answer.error);
  EXPECT_EQ(devtools::sessionId(answer.result), "9D2C5E0C0B6F4E3A1F5E2A7B8C9D0E1F");

  const devtools::Message failed = devtools::read(json::parse(
      R"({"id":4,"error":{"code":-32000,"message":"Could not find node with given id"},"sessionId":"S"})"));
  EXPECT_EQ(*failed.id, 4);
  EXPECT_EQ(*failed.error, "Could not find node with given id");

  const devtools::Message event = devtools::read(json::parse(
      R"({"method":"Page.loadEventFired","params":{"timestamp":2171.3},"sessionId":"S"})"));
  EXPECT_FALSE(event.id);
  EXPECT_EQ(event.method, "Page.loadEventFired");
  EXPECT_EQ(event.session_id, "S");

  EXPECT_EQ(devtools::targetId(json::parse(R"({"targetId":"A1B2"})")), "A1B2");
  EXPECT_THROW(devtools::targetId(json::parse(R"({})")), std::runtime_error);
}

TEST(DevtoolsNavigate, FailureIsTheBrowsersReason) {
  // Recorded: a page that loaded, and one whose server refused the connection.
  EXPECT_FALSE(devtools::navigationFailure(json::parse(
      R"({"frameId":"F1","loaderId":"L1"})")));
  EXPECT_EQ(*devtools::navigationFailure(json::parse(
                R"({"frameId":"F1","loaderId":"L2","errorText":"net::ERR_CONNECTION_REFUSED"})")),
            "net::ERR_CONNECTION_REFUSED");

  // Its kind, by the name in it: a name that holds another's (the proxy's connection, a tunnel's
  // timeout) is its own.
  const std::pair<const char*, BrowserFailure> kinds[] = {
      {"net::ERR_CONNECTION_REFUSED", BrowserFailure::SiteUnreachable},
      {"net::ERR_NAME_NOT_RESOLVED", BrowserFailure::SiteUnreachable},
      {"net::ERR_TIMED_OUT", BrowserFailure::SiteUnreachable},
      {"net::ERR_CONNECTION_FAILED", BrowserFailure::SiteUnreachable},
      {"net::ERR_PROXY_CONNECTION_FAILED", BrowserFailure::ProxyUnreachable},
      {"net::ERR_SOCKS_CONNECTION_FAILED", BrowserFailure::ProxyUnreachable},
      {"net::ERR_ABORTED", BrowserFailure::NavigationFailed},
      {"net::ERR_CONNECTION_REFUSED_LATER", BrowserFailure::NavigationFailed},
      {"net::ERR_BLOCKED_BY_CLIENT", BrowserFailure::NavigationFailed},
      {"", BrowserFailure::NavigationFailed},
  };
  for (const auto& [reason, kind] : kinds) EXPECT_EQ(devtools::navigationFailureKind(reason), kind) << reason;
}

TEST(DevtoolsNavigate, ThePagesOwnStatusFromTheNetworkEvents) {
  // As the browser sends them (trimmed): the page's document, then a script it loads.
  const devtools::Message page = devtools::read(json::parse(
      R"({"method":"Network.responseReceived","params":{"requestId":"L7","loaderId":"L7","type":"Document",)"
      R"("frameId":"F1","response":{"url":"http://127.0.0.1:1/special/sp/x.html","status":404,)"
      R"("statusText":"Not Found","mimeType":"text/html"}},"sessionId":"S"})"));
  const auto response = devtools::documentResponse(page);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->loader_id, "L7");
  EXPECT_EQ(response->status, 404);
  EXPECT_FALSE(devtools::documentResponse(devtools::read(json::parse(
      R"({"method":"Network.responseReceived","params":{"requestId":"9.2","loaderId":"L7","type":"Script",)"
      R"("response":{"status":500}},"sessionId":"S"})"))));
  EXPECT_FALSE(devtools::documentResponse(devtools::read(json::parse(
      R"({"method":"Network.requestWillBeSent","params":{"loaderId":"L7","type":"Document"},"sessionId":"S"})"))));
  EXPECT_EQ(devtools::enableNetworkEvents().method, "Network.enable");

  for (int status : {200, 204, 299, 304}) EXPECT_TRUE(devtools::pageStatusIsSuccess(status)) << status;
  for (int status : {0, 199, 301, 400, 404, 410, 500, 503}) EXPECT_FALSE(devtools::pageStatusIsSuccess(status)) << status;
}

TEST(DevtoolsScripts, ValuesAsTheCallersRelyOn) {
  // Recorded answers of Runtime.evaluate with returnByValue.
  const struct {
    const char* answer;
    json value;
  } cases[] = {
      {R"({"result":{"type":"number","value":12,"description":"12"}})", json(12)},
      {R"({"result":{"type":"number","value":2.5,"description":"2.5"}})", json(2.5)},
      {R"({"result":{"type":"string","value":"葡萄酒文化"}})", json("葡萄酒文化")},
      {R"({"result":{"type":"string","value":""}})", json("")},
      {R"({"result":{"type":"object","subtype":"null","value":null}})", json(nullptr)},
      {R"({"result":{"type":"undefined"}})", json(nullptr)},
  };
  for (const auto& c : cases) EXPECT_EQ(devtools::scriptValue(json::parse(c.answer)).dump(), c.value.dump()) << c.answer;

  const json thrown = json::parse(R"({"result":{"type":"object","subtype":"error","className":"Error",
      "description":"Error: boom-42\n    at <anonymous>:2:7","objectId":"1.1.3"},
      "exceptionDetails":{"exceptionId":1,"text":"Uncaught","lineNumber":1,"columnNumber":6,
      "exception":{"type":"object","subtype":"error","className":"Error","description":"Error: boom-42\n    at <anonymous>:2:7"}}})");
  try {
    devtools::scriptValue(thrown);
    ADD_FAILURE() << "a thrown script gave a value";
  } catch (const BrowserError& e) {
    EXPECT_EQ(e.kind, BrowserFailure::ScriptError);
    EXPECT_EQ(std::string(e.what()), "浏览器出错 (browser error): javascript error: Error: boom-42");
  }
}

TEST(DevtoolsLookups, ElementByReferenceOrNothing) {
  EXPECT_EQ(*devtools::elementReference(json::parse(
                R"({"result":{"type":"object","subtype":"node","className":"HTMLDivElement","description":"div#box1.box","objectId":"-4205.1.7"}})")),
            "-4205.1.7");
  EXPECT_FALSE(devtools::elementReference(json::parse(R"({"result":{"type":"object","subtype":"null","value":null}})")));

  // The lookups run in the page; names reach it as JSON texts, never pasted in as code.
  const devtools::Call by_class = devtools::firstByClass("a\"b");
  EXPECT_EQ(by_class.method, "Runtime.evaluate");
  EXPECT_EQ(by_class.params["expression"], R"(document.getElementsByClassName("a\"b")[0] || null)");
  EXPECT_EQ(by_class.params["returnByValue"], false);
  const devtools::Call inside = devtools::firstByTagIn("-4205.1.7", "a");
  EXPECT_EQ(inside.method, "Runtime.callFunctionOn");
  EXPECT_EQ(inside.params["objectId"], "-4205.1.7");
  EXPECT_EQ(inside.params["arguments"], json::parse(R"([{"value":"a"}])"));
  const devtools::Call script = devtools::runScript("return 1; // done");
  EXPECT_EQ(script.params["expression"], "(function () {\nreturn 1; // done\n})()");
  EXPECT_EQ(script.params["returnByValue"], true);
  EXPECT_EQ(script.params["awaitPromise"], false);
}

TEST(BrowserLaunch, ArgumentsInOrder) {
  const std::vector<std::string> quiet = quietBrowserSwitches();
  std::vector<std::string> expected{"--disable-gpu", "--headless"};
  expected.insert(expected.end(), quiet.begin(), quiet.end());
  expected.insert(expected.end(), {"--remote-debugging-pipe", "--user-data-dir=/t/p", "--no-first-run",
                                   "--no-default-browser-check", "about:blank"});
  EXPECT_EQ(browserArguments("/t/p", false), expected);
  const std::vector<std::string> root = browserArguments("/t/p", true);
  const std::size_t after_quiet = 2 + quiet.size();
  EXPECT_EQ(std::vector<std::string>(root.begin() + after_quiet, root.begin() + after_quiet + 1),
            (std::vector<std::string>{"--no-sandbox"}));
  // Where the browser's services are sent, the name resolves to nothing, in the browser itself.
  EXPECT_NE(std::find(quiet.begin(), quiet.end(), std::string("--host-resolver-rules=MAP ") + kNowhereHost + " ~NOTFOUND"),
            quiet.end());
}

TEST(BrowserLaunch, ProxySwitchesAfterTheSandboxSwitch) {
  const std::vector<std::string> args = browserArguments("/t/p", true, {"--proxy-server=http://p:1"});
  const std::size_t after_quiet = 2 + quietBrowserSwitches().size();
  EXPECT_EQ(std::vector<std::string>(args.begin() + after_quiet, args.begin() + after_quiet + 3),
            (std::vector<std::string>{"--no-sandbox", "--proxy-server=http://p:1", "--remote-debugging-pipe"}));
}

TEST(BrowserLaunch, TheSameProxyAsTheDownloads) {
  using Switches = std::vector<std::string>;
  // Loopback addresses through the proxy, the browser's own services' nowhere never.
  const std::string loopback_too = "--proxy-bypass-list=<-loopback>;nowhere.invalid";
  struct Case {
    std::string proxy;
    std::vector<std::string> environment;
    bool windows;
    Switches expected;
  };
  const Case cases[] = {
      // --proxy: every address, loopback ones included; the variables are not read.
      {"http://p.example:3128", {"http_proxy=http://q:1", "no_proxy=*"}, false,
       {"--proxy-server=http://p.example:3128", loopback_too}},
      {"socks5://127.0.0.1:9050", {}, false, {"--proxy-server=socks5://127.0.0.1:9050", loopback_too}},
      // No proxy anywhere: nothing.
      {"", {"PATH=/usr/bin", "no_proxy=localhost"}, false, {}},
      // The variables, as libcurl reads them: http_proxy only in small letters.
      {"", {"http_proxy=http://h:1"}, false, {"--proxy-server=http=http://h:1", loopback_too}},
      {"", {"HTTP_PROXY=http://h:1"}, false, {}},
      {"", {"HTTP_PROXY=http://h:1"}, true, {"--proxy-server=http=http://h:1", loopback_too}},
      {"", {"HTTPS_PROXY=h:3128", "https_proxy=http://s:2"}, false, {"--proxy-server=https=http://s:2", loopback_too}},
      {"", {"HTTPS_PROXY=h:3128"}, false, {"--proxy-server=https=http://h:3128", loopback_too}},
      {"", {"ALL_PROXY=socks5h://a:1080", "http_proxy=http://h:1"}, false,
       {"--proxy-server=http=http://h:1;socks=socks5://a:1080", loopback_too}},
      {"", {"all_proxy=http://a:8080", "no_proxy=example.com, .site.example,10.0.0.1, ::1"}, false,
       {"--proxy-server=socks=http://a:8080",
        "--proxy-bypass-list=example.com;*.example.com;site.example;*.site.example;10.0.0.1;::1;<-loopback>;"
        "nowhere.invalid"}},
      {"", {"http_proxy=http://h:1", "NO_PROXY=*"}, false, {"--no-proxy-server"}},
      // A value the browser cannot use is left out.
      {"", {"http_proxy=http://user:pw@h:1", "https_proxy=ftp://f:21"}, false, {}},
  };
  for (const Case& c : cases) {
    std::string what = c.proxy;
    for (const std::string& e : c.environment) what += " " + e;
    EXPECT_EQ(browserProxySwitches(c.proxy, c.environment, c.windows), c.expected) << what;
  }
}

TEST(BrowserLaunch, EnvironmentIsAnAllowList) {
  const std::vector<std::string> ours = {"PATH=/usr/bin", "HOME=/root", "SECRET_TOKEN=x", "LANG=zh_CN.UTF-8",
                                         "LC_ALL=C.UTF-8", "TZ=Asia/Shanghai", "https_proxy=http://p:1",
                                         "SUDO_UID=1000", "TMPDIR=/var/tmp", "LD_PRELOAD=/evil.so", "SystemRoot=C:\\Windows",
                                         "path2=x", "=C:=C:\\", "HTTP_PROXY=http://h:1", "HTTPS_PROXY=http://s:2"};
  EXPECT_EQ(browserEnvironment(ours, "/tmp/cdl-1", false),
            (std::vector<std::string>{"PATH=/usr/bin", "LANG=zh_CN.UTF-8", "LC_ALL=C.UTF-8", "TZ=Asia/Shanghai",
                                      "https_proxy=http://p:1", "HTTPS_PROXY=http://s:2", "HOME=/tmp/cdl-1",
                                      "TMPDIR=/tmp/cdl-1"}));
  // HTTP_PROXY in capitals is not read by the downloads, so not by the browser either; on
  // Windows, where names have no case, it is http_proxy itself.
  EXPECT_EQ(browserEnvironment({"Path=C:\\W", "SystemRoot=C:\\Windows", "SECRET_TOKEN=x", "TEMP=C:\\T", "HTTP_PROXY=http://h:1"},
                               "C:\\T\\cdl-1", true),
            (std::vector<std::string>{"Path=C:\\W", "SystemRoot=C:\\Windows", "HTTP_PROXY=http://h:1", "TMP=C:\\T\\cdl-1",
                                      "TEMP=C:\\T\\cdl-1"}));
  // A proxy variable with a login, in any of its spellings, never: the browser may run as another account.
  for (const bool windows : {false, true}) {
    const std::vector<std::string> with_logins = {
        "http_proxy=http://me:s3cret@p:1", "https_proxy=me:s3cret@p:1",      "HTTPS_PROXY=socks5h://me:s3cret@p:1",
        "all_proxy=socks5://me@p:1",       "ALL_PROXY=http://me:s3cret@p:1", "no_proxy=me:s3cret@x",
        "Https_Proxy=http://me:s3cret@p:1", "LANG=C.UTF-8"};
    EXPECT_EQ(browserEnvironment(with_logins, "/f", windows),
              (std::vector<std::string>{"LANG=C.UTF-8", windows ? "TMP=/f" : "HOME=/f", windows ? "TEMP=/f" : "TMPDIR=/f"}))
        << windows;
  }
}

// The browser's last words in a message: the lines that tell, not the D-Bus clients every headless start has fail.
TEST(BrowserLaunch, LastWordsLeaveTheBusChatterOut) {
  const std::string bus =
      "[9:9:1218/064500.1:ERROR:bus.cc(407)] Failed to connect to the bus: Could not parse server address\n"
      "[9:30:1218/064500.2:ERROR:object_proxy.cc(577)] Failed to call method: org.freedesktop.DBus.NameHasOwner\n";
  const struct {
    std::string tail, expected;
  } cases[] = {
      {"", "(它的错误输出是空的 nothing on its error stream)"},
      {bus + bus, "(它的错误输出只有 D-Bus 的消息 only D-Bus messages on its error stream)"},
      {"[9:9:ERROR:zygote_host_impl_linux.cc(100)] No usable sandbox!\r\n" + bus + bus + bus,
       "它最后的错误输出 (its last lines on its error stream):\n  [9:9:ERROR:zygote_host_impl_linux.cc(100)] No usable sandbox!"},
      {"1\n2\n" + bus + "3\n4\n5\n6\n" + bus,
       "它最后的错误输出 (its last lines on its error stream):\n  2\n  3\n  4\n  5\n  6"},
  };
  for (const auto& c : cases) EXPECT_EQ(browserLastWords(c.tail), c.expected) << c.tail;
}

}  // namespace

// What the session holds by the proxy it goes through: an http proxy's login needs every request,
// a SOCKS5 one's every request before it is sent; with neither only the page's media are held.
TEST(HeldRequests, WhatIsHeld) {
  EXPECT_EQ(holdingFor(false, false), Holding::media);
  EXPECT_EQ(holdingFor(true, false), Holding::every_request_and_login);
  EXPECT_EQ(holdingFor(true, true), Holding::every_request_made_here);
  EXPECT_EQ(holdRequests(Holding::every_request_and_login).params, json::parse(R"({"handleAuthRequests":true})"));
  EXPECT_EQ(holdRequests(Holding::every_request_made_here).params,
            json::parse(R"({"patterns":[{"urlPattern":"*","requestStage":"Request"}]})"));
  const devtools::Call media = holdRequests(Holding::media);
  EXPECT_EQ(media.method, "Fetch.enable");
  EXPECT_FALSE(media.params.contains("handleAuthRequests"));
  const json& patterns = media.params["patterns"];
  const auto has = [&](const json& pattern) { return std::find(patterns.begin(), patterns.end(), pattern) != patterns.end(); };
  EXPECT_TRUE(has(json::parse(R"({"resourceType":"Media","requestStage":"Request"})")));
  EXPECT_TRUE(has(json::parse(R"({"urlPattern":"*.mp4","requestStage":"Request"})")));
  EXPECT_TRUE(has(json::parse(R"({"urlPattern":"*.mp4?*","requestStage":"Request"})")));
  for (const json& pattern : patterns) EXPECT_NE(pattern.value("urlPattern", ""), "*") << pattern.dump();
}

// Each held request's answer: media refused whatever the holding; the rest as the proxy wants.
TEST(HeldRequests, MediaRefusedTheRestAsTheProxyWants) {
  struct Case {
    const char* url;
    const char* type;
    Holding holding;
    HeldAnswer answer;
  };
  const Case cases[] = {
      {"http://h/media/c/1-mp4SdUrl.mp4", "Media", Holding::media, HeldAnswer::refuse},
      {"http://h/play?id=7", "Media", Holding::media, HeldAnswer::refuse},  // the element's, whatever its address
      {"http://h/media/c/1-中文.srt", "TextTrack", Holding::media, HeldAnswer::refuse},
      {"http://h/v/1.MP4?sign=ab.c&t=1", "XHR", Holding::media, HeldAnswer::refuse},  // a player script's
      {"http://h/live/index.m3u8", "Fetch", Holding::media, HeldAnswer::refuse},
      {"http://h/seg/3.ts#t=2", "Other", Holding::media, HeldAnswer::refuse},
      {"http://h/media/c/1-mp4SdUrl.mp4", "Media", Holding::every_request_and_login, HeldAnswer::refuse},
      {"http://h/media/c/1-mp4SdUrl.mp4", "Media", Holding::every_request_made_here, HeldAnswer::refuse},
      {"http://h/newview/movie/free?pid=c&mid=1", "Document", Holding::every_request_and_login, HeldAnswer::let_through},
      {"http://h/newview/movie/free?pid=c&mid=1", "Document", Holding::every_request_made_here, HeldAnswer::make_here},
      {"http://h/app.js", "Script", Holding::every_request_made_here, HeldAnswer::make_here},
      {"http://h/app.js", "Script", Holding::media, HeldAnswer::let_through},  // held by no pattern, still sent on
      // Named like media, but loaded as what a page needs to run.
      {"http://h/player.ts", "Script", Holding::media, HeldAnswer::let_through},
      {"http://h/v.mp4/index.html", "Document", Holding::media, HeldAnswer::let_through},
      {"http://h/list?file=a.mp4", "XHR", Holding::media, HeldAnswer::let_through},  // the query names it, not the path
      {"http://h.mp4/", "XHR", Holding::media, HeldAnswer::let_through},
      {"http://h/api/episodes", "XHR", Holding::every_request_and_login, HeldAnswer::let_through},
  };
  for (const Case& c : cases) {
    devtools::HeldRequest held;
    held.id = "1";
    held.url = c.url;
    held.resource_type = c.type;
    EXPECT_EQ(answerFor(held, c.holding), c.answer) << c.url << " as " << c.type;
  }
}

// Long texts are read apart from their message in pieces; cut anywhere (inside an escape, a pair of
// surrogates, a UTF-8 character), every text and key reads as the JSON library reads it whole.
TEST(DevtoolsMessages, LongTextsReadApartReadAsTheWholeMessage) {
  const std::vector<std::string> messages = {
      R"({"id":7,"result":{"result":{"type":"string","value":"plain words"}}})",
      R"({"id":7,"result":{"value":"a \"quoted\" \\ back\/slash \n\t\u0041\u00e9 end"}})",
      R"({"params":{"title":"\ud83d\ude00 and \uD83D\uDE00 twice","x":["中文标题","é",1,2.5,true,null]}})",
      R"({"a long key of its own":"v","":"","b":{"c":"短","d":["x\u0000y"]}})",
      R"(["top","level","array"])",
  };
  for (const std::string& message : messages) {
    const json whole = json::parse(message);
    for (std::size_t at_least : {1, 3, 1000})
      for (std::size_t piece : {1, 2, 3, 5, 7, 64}) {
        std::string text = message;
        EXPECT_EQ(devtools::parseMessage(text, at_least, piece), whole) << message << " at least " << at_least << ", pieces of " << piece;
        // Every text was read apart (none left for the library to read whole), however it was cut.
        std::string rest = message;
        devtools::takeLongTexts(rest, 1, piece);
        EXPECT_EQ(rest.find_first_not_of("\"{}[]:,0123456789.truefalsn"), std::string::npos) << rest << ", pieces of " << piece;
      }
  }
  // What is not JSON stays not JSON, a long text in it or not.
  for (const std::string bad : {R"({"a":"unended)", R"({"a":"x\q"})", R"({"a":"x"} junk)", R"({"a":"\u12"})", "\"\xff\xfe\""}) {
    std::string text = bad;
    EXPECT_TRUE(devtools::parseMessage(text, 1, 2).is_discarded()) << bad;
  }
}

namespace {

// The process's peak resident memory in KiB, as Linux tells it; 0 where it does not.
long long peakResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  return 0;
}

// Sets the peak back to what is resident now, so a child's peak is its own, not its parent's.
bool resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace

// A page's text of a quarter of a gigabyte comes back from a script; from the pipe's pieces to the
// text in hand it costs no more than itself twice over (the message, then the text), with some room
// for the allocator. Measured in a child, where no other test's memory counts.
TEST(DevtoolsMessages, ALargeAnswerCostsLittleMoreThanItsSize) {
  if (!resetPeak() || peakResidentKib() == 0) GTEST_SKIP() << "no peak memory figure on this system";
  constexpr std::size_t kText = std::size_t{250} << 20;
  EXPECT_EXIT(
      {
        resetPeak();
        const long long before = peakResidentKib();
        devtools::MessageReader reader;
        const std::string piece(std::size_t{64} << 10, 'x');  // as the pipe hands it on
        std::vector<devtools::Message> out = reader.take(R"({"id":7,"result":{"result":{"type":"string","value":")");
        for (std::size_t sent = 0; sent < kText; sent += piece.size()) reader.take(piece);
        out = reader.take(std::string(R"("}}})") + '\0');
        json value = out.size() == 1 ? devtools::scriptValue(std::move(out[0].result)) : json();
        out.clear();
        const std::string text = value.is_string() ? std::move(value.get_ref<std::string&>()) : "";
        const long long growth_mib = (peakResidentKib() - before) >> 10;
        std::fprintf(stderr, "text %zu MiB, peak growth %lld MiB\n", text.size() >> 20, growth_mib);
        std::exit(text.size() == kText && growth_mib * 10 < 25 * static_cast<long long>(kText >> 20) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "peak growth");
}
