// page_failure.cpp: the browser's failures on a link's page, in the user's terms.
#include "app/page_failure.h"

#include "browser/driver.h"
#include "common/messages.h"

namespace {

std::string said(const std::string& what, const std::string& link, const std::string& to_do, const std::string& detail) {
  return what + ": " + link + "; " + to_do + (detail.empty() ? "" : "; " + detail);
}

std::string statusMessage(int status, const std::string& link) {
  const std::string code = " (HTTP " + std::to_string(status) + ")";
  if (status == 404 || status == 410)
    return said("页面不存在" + code, link, "请检查链接有无输错或缺漏 (check the link for a typo or a missing part)", "");
  if (status == 401 || status == 403)
    return said("网站拒绝打开这个页面 (the site refused the page)" + code, link,
                "请在浏览器里打开链接看看 (open the link in a browser to see why)", "");
  if (status >= 500)
    return said("网站出错 (the site failed)" + code, link, "请稍后再试 (try again later)", "");
  return said("页面打不开 (the page did not open)" + code, link,
              "请在浏览器里打开链接看看 (open the link in a browser to see why)", "");
}

}  // namespace

std::string linkFailureMessage(const std::exception& failure, const std::string& link, const std::string& proxy) {
  if (const auto* browser = dynamic_cast<const BrowserError*>(&failure)) {
    const std::string words = std::string("浏览器 (browser): ") + browserFailureWords(browser->kind) + ": " + browser->detail;
    switch (browser->kind) {
      case BrowserFailure::HttpStatus:
        return statusMessage(browser->http_status, link);
      // Out of memory, most often: a page that asks too much, or one that means to.
      case BrowserFailure::PageCrashed:
        return said("页面崩溃了 (the page crashed)", link,
                    "请在浏览器里打开链接看看 (open the link in a browser to see why)", words);
      // The page came, but without the course list or the course's state object a course page has.
      case BrowserFailure::NoSuchElement:
      case BrowserFailure::ScriptMissingValue:
        return said("这个页面不是课程页面 (this page holds no course)", link,
                    "请给出课程或课程视频页面的链接 (give the link of a course or of one of its video pages)", words);
      case BrowserFailure::ProxyUnreachable:
        // The proxy is at fault, not the link: its address first.
        return said("无法连接代理 (cannot reach the proxy)" + (proxy.empty() ? "" : ": " + proxy), link,
                    "请检查 --proxy 或代理环境变量 (check --proxy or the proxy variables)", words);
      case BrowserFailure::SiteUnreachable:
        return said("无法连接网站 (cannot reach the site)", link,
                    "请检查网络连接和链接中的网址 (check the network and the address in the link)", words);
      // The site took the request and never answered, or answered too slowly: the wait is in the detail.
      case BrowserFailure::PageTimeout:
        return said("网站没有回答 (the site did not answer)", link,
                    "请稍后再试，或用 --timeout 等得更久 (try again later, or wait longer with --timeout)", words);
      // These say nothing about the page: their own words follow.
      case BrowserFailure::Unsendable:
      case BrowserFailure::CommandFailed:
      case BrowserFailure::Timeout:
      case BrowserFailure::ScriptError:
      case BrowserFailure::NavigationFailed:
        break;
    }
  }
  // With several links the reader must see which one failed.
  const std::string text = failureText(failure);
  return text.find(link) == std::string::npos ? text + ": " + link : text;
}
