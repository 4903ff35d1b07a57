// page_failure_test.cpp: the browser's failures on a link's page, as the user reads them.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/page_failure.h"
#include "browser/devtools.h"
#include "browser/driver.h"

namespace {

// Serves both as the link handed to linkFailureMessage and as a piece of the expected texts. Some
// errors below carry it in their own words too, which shows whether the message repeats it.
const std::string kLink = "http://site.example/special/sp/x.html";

// Failures as the session throws them: of a kind read from the browser's own words.
BrowserError navigationFailed(const std::string& reason) {
  // The kind comes from the net:: code alone, and the code stays as the error's text. So
  // net::ERR_CONNECTION_REFUSED must end in the "cannot reach the site" wording, while
  // net::ERR_ABORTED must fall through to the general browser error.
  return BrowserError(devtools::navigationFailureKind(reason), reason);
}
BrowserError scriptThrew(const std::string& exception_text) {
  // The exception's text decides the kind: a missing __NUXT__ or a property read from undefined
  // must come out as "no course", but a SyntaxError must stay a general browser error.
  return BrowserError(devtools::scriptFailureKind(exception_text), exception_text);
}

TEST(PageFailure, TheBrowsersAnswersInTheUsersTerms) {
  struct Case {
    BrowserError error;
    std::string expected;
  };
  // Stops right after "浏览器 (browser): ", so each row adds the failure's prefix itself, "no such
  // element: " or "javascript error: ".
  const std::string no_course = "这个页面不是课程页面 (this page holds no course): " + kLink +
                                "; 请给出课程或课程视频页面的链接 (give the link of a course or of one of its video pages); "
                                "浏览器 (browser): ";
  // Already holds "navigation failed: ", unlike no_course, so the rows add only the net:: code.
  const std::string unreachable = "无法连接网站 (cannot reach the site): " + kLink +
                                  "; 请检查网络连接和链接中的网址 (check the network and the address in the link); "
                                  "浏览器 (browser): navigation failed: ";
  // The HTTP rows pass the status as a third argument; 404 and 410 share one wording, and 403, 503
  // and 400 each have their own. Timeout and PageTimeout both print "timeout: ", yet only
  // PageTimeout gets advice about --timeout. The Timeout text already starts with the link, so its
  // expected message doesn't end with it again.
  const Case cases[] = {
      // The page's own status, from the browser's network events.
      {BrowserError(BrowserFailure::HttpStatus, "HTTP 404: " + kLink, 404),
       "页面不存在 (HTTP 404): " + kLink + "; 请检查链接有无输错或缺漏 (check the link for a typo or a missing part)"},
      {BrowserError(BrowserFailure::HttpStatus, "HTTP 410: " + kLink, 410),
       "页面不存在 (HTTP 410): " + kLink + "; 请检查链接有无输错或缺漏 (check the link for a typo or a missing part)"},
      {BrowserError(BrowserFailure::HttpStatus, "HTTP 403: " + kLink, 403),
       "网站拒绝打开这个页面 (the site refused the page) (HTTP 403): " + kLink +
           "; 请在浏览器里打开链接看看 (open the link in a browser to see why)"},
      {BrowserError(BrowserFailure::HttpStatus, "HTTP 503: " + kLink, 503),
       "网站出错 (the site failed) (HTTP 503): " + kLink + "; 请稍后再试 (try again later)"},
      {BrowserError(BrowserFailure::HttpStatus, "HTTP 400: " + kLink, 400),
       "页面打不开 (the page did not open) (HTTP 400): " + kLink +
           "; 请在浏览器里打开链接看看 (open the link in a browser to see why)"},
      {BrowserError(BrowserFailure::PageCrashed, "Page.navigate: 页面崩溃了 (the page crashed)"),
       "页面崩溃了 (the page crashed): " + kLink +
           "; 请在浏览器里打开链接看看 (open the link in a browser to see why); "
           "浏览器 (browser): page crashed: Page.navigate: 页面崩溃了 (the page crashed)"},
      // No course list, no state object, a state object without the course.
      {BrowserError(BrowserFailure::NoSuchElement, "没有找到元素 (no element found): .u-even"),
       no_course + "no such element: 没有找到元素 (no element found): .u-even"},
      {scriptThrew("Uncaught ReferenceError: __NUXT__ is not defined"),
       no_course + "javascript error: Uncaught ReferenceError: __NUXT__ is not defined"},
      {scriptThrew("TypeError: Cannot read properties of undefined (reading 'moiveList')"),
       no_course + "javascript error: TypeError: Cannot read properties of undefined (reading 'moiveList')"},
      // Page.navigate's errorText for a site that cannot be reached.
      {navigationFailed("net::ERR_CONNECTION_REFUSED"), unreachable + "net::ERR_CONNECTION_REFUSED"},
      {navigationFailed("net::ERR_NAME_NOT_RESOLVED"), unreachable + "net::ERR_NAME_NOT_RESOLVED"},
      {navigationFailed("net::ERR_CONNECTION_TIMED_OUT"), unreachable + "net::ERR_CONNECTION_TIMED_OUT"},
      {navigationFailed("net::ERR_PROXY_CONNECTION_FAILED"),
       "无法连接代理 (cannot reach the proxy): " + kLink +
           "; 请检查 --proxy 或代理环境变量 (check --proxy or the proxy variables); 浏览器 (browser): navigation failed: "
           "net::ERR_PROXY_CONNECTION_FAILED"},
      // What says nothing about the page keeps its words, with the link.
      {navigationFailed("net::ERR_ABORTED"),
       "浏览器出错 (browser error): navigation failed: net::ERR_ABORTED: " + kLink},
      {scriptThrew("SyntaxError: Unexpected token"),
       "浏览器出错 (browser error): javascript error: SyntaxError: Unexpected token: " + kLink},
      {BrowserError(BrowserFailure::Timeout, kLink + ": 页面没有加载完成 (the page did not finish loading)"),
       "浏览器出错 (browser error): timeout: " + kLink + ": 页面没有加载完成 (the page did not finish loading)"},
      // A site that took the request and never answered: the wait and what to do about it.
      {BrowserError(BrowserFailure::PageTimeout, kLink + ": 等了 3 秒页面仍未加载完成 (the page did not load within 3 s)"),
       "网站没有回答 (the site did not answer): " + kLink +
           "; 请稍后再试，或用 --timeout 等得更久 (try again later, or wait longer with --timeout); 浏览器 (browser): "
           "timeout: " + kLink + ": 等了 3 秒页面仍未加载完成 (the page did not load within 3 s)"},
  };
  // The whole message is compared, so a change of wording or punctuation in linkFailureMessage
  // needs the same change in the table. A mismatch doesn't stop the loop, and the error's own text
  // tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(linkFailureMessage(c.error, kLink), c.expected) << c.error.what();
}

TEST(PageFailure, AProxyThatCannotBeReachedIsNamed) {
  // Built with its kind given directly, so this test doesn't depend on how navigationFailureKind
  // reads the code.
  const BrowserError down(BrowserFailure::ProxyUnreachable, "net::ERR_PROXY_CONNECTION_FAILED");
  // With a proxy as third argument, its address comes before the link; the table's proxy row,
  // without one, goes straight to the link. rfind from position 0 returns 0 only for a match at
  // the very start, so the advice after "; " is left unchecked here.
  EXPECT_EQ(linkFailureMessage(down, kLink, "socks5://127.0.0.1:9").rfind(
                "无法连接代理 (cannot reach the proxy): socks5://127.0.0.1:9: " + kLink + "; ", 0),
            0u)
      << linkFailureMessage(down, kLink, "socks5://127.0.0.1:9");
}

TEST(PageFailure, OtherFailuresKeepTheirWordsAndNameTheLinkOnce) {
  // An error that isn't a BrowserError has no kind to translate: its words stay and the link is
  // added after ": ".
  EXPECT_EQ(linkFailureMessage(std::runtime_error("磁盘满了 (disk full)"), kLink), "磁盘满了 (disk full): " + kLink);
  // The link is already in these words, so the message must come back unchanged.
  EXPECT_EQ(linkFailureMessage(std::runtime_error("坏链接 (bad link): " + kLink), kLink), "坏链接 (bad link): " + kLink);
}

}  // namespace
