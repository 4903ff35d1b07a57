// wire_test.cpp: the WebDriver request bodies and the reading of recorded driver answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webdriver/wire.h"

using nlohmann::json;

namespace {

TEST(WireRequests, NewSessionBodyKeepsArgumentOrderAndExcludedSwitches) {
  // json equality compares arrays in order, which the browser's command line keeps.
  const json body = wire::newSessionBody({"--disable-gpu", "--headless"}, {"enable-logging"});
  EXPECT_EQ(body, json::parse(R"({"capabilities":{"alwaysMatch":{
      "browserName":"chrome",
      "goog:chromeOptions":{"args":["--disable-gpu","--headless"],"excludeSwitches":["enable-logging"]}}}})"));
}

TEST(WireRequests, CommandBodies) {
  const struct {
    json actual;
    const char* expected;
  } cases[] = {
      {wire::navigateBody("http://127.0.0.1:8080/a?b=c"), R"({"url":"http://127.0.0.1:8080/a?b=c"})"},
      {wire::implicitWaitBody(3), R"({"implicit":3000})"},
      {wire::implicitWaitBody(1.5), R"({"implicit":1500})"},
      {wire::implicitWaitBody(0.0004), R"({"implicit":0})"},
      {wire::findByClassBody("video-title"), R"({"using":"css selector","value":".video-title"})"},
      {wire::findByTagBody("video"), R"({"using":"tag name","value":"video"})"},
      {wire::executeBody("return 1;"), R"({"script":"return 1;","args":[]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.actual, json::parse(c.expected)) << c.expected;
  }
  // Timeouts are whole milliseconds on the wire.
  EXPECT_TRUE(wire::implicitWaitBody(1.5)["implicit"].is_number_integer());
}

TEST(WireRequests, TextThatIsNotUtf8IsAClearErrorNotTheJsonLibrarys) {
  EXPECT_EQ(wire::requestText(wire::navigateBody("http://h/课")), R"({"url":"http://h/课"})");
  try {
    wire::requestText(wire::navigateBody("http://h/\xff\xfe"));
    ADD_FAILURE() << "no error";
  } catch (const WebDriverError& e) {
    EXPECT_NE(std::string(e.what()).find("不是 UTF-8 的文本 (the request holds text that is not UTF-8)"), std::string::npos)
        << e.what();
    EXPECT_EQ(std::string(e.what()).find("json"), std::string::npos) << e.what();
  }
}

TEST(WireRequests, ClassNamesAreEscapedForCss) {
  const struct {
    std::string class_name;
    std::string selector;
  } cases[] = {
      {"plain", ".plain"},
      {"_under-score9", "._under-score9"},
      {"--double", ".--double"},
      {"1st", ".\\31 st"},
      {"-2x", ".-\\32 x"},
      {"-", ".\\-"},
      {"a b", ".a\\ b"},
      {"x:y", ".x\\:y"},
      {"a.b#c", ".a\\.b\\#c"},
      {"w[1]", ".w\\[1\\]"},
      {"q\"'", ".q\\\"\\'"},
      {"caf\xC3\xA9", ".caf\xC3\xA9"},
      {"tab\there", ".tab\\9 here"},
      {"del\x7F", ".del\\7f "},
      {std::string("n\0l", 3), ".n\xEF\xBF\xBDl"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wire::findByClassBody(c.class_name)["value"], c.selector) << c.class_name;
  }
}

// Answers as ChromeDriver sends them.
TEST(WireAnswers, SuccessValues) {
  const json session = wire::answerValue(
      200, R"({"value":{"capabilities":{"browserName":"chrome","browserVersion":"156.0"},"sessionId":"4f2a9c"}})");
  EXPECT_EQ(wire::sessionId(session), "4f2a9c");

  const json found =
      wire::answerValue(200, R"({"value":{"element-6066-11e4-a52e-4f735466cecf":"f.3C1.d.5-1"}})");
  EXPECT_EQ(wire::element(found).id, "f.3C1.d.5-1");

  EXPECT_EQ(wire::answerValue(200, R"({"value":12})"), json(12));
  EXPECT_EQ(wire::answerValue(200, R"({"value":""})"), json(""));
  EXPECT_TRUE(wire::answerValue(200, R"({"value":null})").is_null());
  // Status answers carry an object value that is no error.
  EXPECT_TRUE(wire::answerValue(200, R"({"value":{"ready":true,"message":"ready"}})")["ready"].get<bool>());
}

TEST(WireAnswers, ErrorsBecomeWebDriverErrors) {
  const struct {
    long status;
    std::string body;
    std::string error;
    std::string message_part;
  } cases[] = {
      {404,
       R"({"value":{"error":"no such element","message":"no such element: Unable to locate element: {\"method\":\"css selector\",\"selector\":\".nope\"}","stacktrace":"#0 0x55d1"}})",
       "no such element", "no such element: Unable to locate element: {\"method\":\"css selector\",\"selector\":\".nope\"}"},
      {500,
       R"j({"value":{"error":"javascript error","message":"javascript error: boom\n  (Session info: chrome=156.0)","stacktrace":""}})j",
       "javascript error", "javascript error: boom"},  // one line, said once
      // An error value is an error whatever the HTTP status says.
      {200, R"({"value":{"error":"invalid session id","message":"session deleted"}})", "invalid session id",
       "session deleted"},
      // A failing status without an error value still fails.
      {500, R"({"value":null})", "unknown error", "HTTP 500"},
      {502, "<html><body>Bad Gateway</body></html>", "unknown error", "Bad Gateway"},
      {200, "", "unknown error", "not JSON"},
      {200, R"({"status":0})", "unknown error", "no value"},
  };
  for (const auto& c : cases) {
    try {
      wire::answerValue(c.status, c.body);
      ADD_FAILURE() << "no error for " << c.body;
    } catch (const WebDriverError& e) {
      EXPECT_EQ(e.error, c.error) << c.body;
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find(c.error + ": " + c.error), std::string::npos) << e.what();
    }
  }
}

TEST(WireAnswers, MissingSessionIdOrElementReferenceIsAnError) {
  EXPECT_THROW(wire::sessionId(json::parse(R"({"capabilities":{}})")), WebDriverError);
  // A legacy (non-W3C) element key is not accepted silently.
  EXPECT_THROW(wire::element(json::parse(R"({"ELEMENT":"0.1"})")), WebDriverError);
  EXPECT_THROW(wire::element(json(nullptr)), WebDriverError);
}

}  // namespace
