// browser_session.cpp: BrowserSession: the browser started with its control pipe, the page session on it,
// the Driver operations as DevTools commands, and the close.
#include "browser/browser_session.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "browser/held_requests.h"
#include "browser/launch.h"
#include "common/messages.h"
#include "common/text.h"

using nlohmann::json;

namespace {

// The browser's own start takes far less; this only guards against a browser that stopped
// replying. A command waits as long as a page may load (--timeout): a page's script may spin.
constexpr auto kStartWait = std::chrono::seconds(60);
constexpr auto kCloseWait = std::chrono::seconds(3);
constexpr int kStopGraceMs = 500;
constexpr auto kLookupPause = std::chrono::milliseconds(50);
constexpr bool kWindows =
#ifdef _WIN32
    true;
#else
    false;
#endif

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
}

}  // namespace

BrowserSession::BrowserSession(const std::string& path, const ProxyAddress& proxy, PageLoadWatch watch,
                               const std::vector<BrowserCookie>& cookies)
    : path_(path), proxy_(proxy), watch_(std::move(watch)) {
  // The browser never gives a SOCKS5 proxy a login: the session makes the page's requests itself.
  if (proxy_.hasLogin() && proxy_.address.rfind("socks5", 0) == 0)
    proxied_ = std::make_unique<ProxiedRequests>(proxy_, cookies);
  holding_ = holdingFor(proxy_.hasLogin(), proxied_ != nullptr);
  start(path);
  if (!cookies.empty()) call(devtools::setCookies(cookies), true, commandDeadline());
}

void BrowserSession::start(const std::string& path) {
  const std::optional<Account> account = helperAccount();
  // Chromium refuses to run as root without this; as the helper account it keeps its sandbox,
  // unless that account cannot have one (no user namespaces), which its ending at start tells.
  const bool as_root = runningAsRoot() && !account;
  std::string failure;
  if (open(path, as_root, failure)) return;
  if (account && open(path, true, failure)) return;
  throw std::runtime_error(bilingual("无法启动浏览器", "cannot start the browser") + ": " + path + ": " + failure);
}

bool BrowserSession::open(const std::string& path, bool no_sandbox, std::string& failure) {
  const std::optional<Account> account = helperAccount();
  process_.reset();
  folder_.reset();
  reader_ = devtools::MessageReader();
  replies_.clear();
  unawaited_.clear();
  page_session_.clear();
  page_target_.clear();
  page_crashed_ = false;
  page_shown_ = false;
  left_sessions_.clear();
  pipe_closed_ = false;
  folder_ = std::make_unique<PrivateFolder>("cdl-", account, kLongestBrowserFolder);
  const std::string home = folder_->path();
  const std::string profile = home + (kWindows ? "\\profile" : "/profile");
  const std::vector<std::string> environment = currentEnvironment();
  process_ = std::make_unique<ChildProcess>(
      path, browserArguments(profile, no_sandbox, browserProxySwitches(proxy_.address, environment, kWindows)),
      ChildSetup{browserEnvironment(environment, home, kWindows), account});
  try {
    openPage(Clock::now() + kStartWait);
    return true;
  } catch (const std::exception& e) {
    // Its last words, once everything it started has gone too. A closed pipe counts as ended:
    // the process can still be unreaped for a moment after its descriptors close.
    const bool ended = pipe_closed_ || !process_->running();
    process_->stop(kStopGraceMs);
    failure = ended ? bilingual("浏览器启动时退出", "the browser exited at start") + "; " + browserLastWords(process_->errorTail())
                    : std::string(e.what()) + "; " + browserLastWords(process_->errorTail());
    process_.reset();
    folder_.reset();
    return false;
  }
}

void BrowserSession::openPage(Clock::time_point deadline) {
  page_target_ = devtools::targetId(call(devtools::createPage(), false, deadline));
  page_session_ = devtools::sessionId(call(devtools::attachToPage(page_target_), false, deadline));
  page_crashed_ = false;
  call(devtools::enablePageEvents(), true, deadline);
  call(devtools::enableNetworkEvents(), true, deadline);
  call(devtools::enableCrashEvents(), true, deadline);
  // Always on: the page's media are refused, whatever else the proxy asks the session to hold.
  call(holdRequests(holding_), true, deadline);
}

bool BrowserSession::answerHeld(const devtools::Message& event) {
  if (const auto asked = devtools::loginAsked(event)) {
    // Given once per request: asked again, the proxy refused it, and the page gets the refusal.
    const bool give = asked->by_proxy && logins_given_.insert(asked->request_id).second;
    if (asked->by_proxy && !give) login_refused_ = true;
    sendUnawaited(devtools::answerLogin(asked->request_id, give ? proxy_.user : "", proxy_.password), true);
    return true;
  }
  const auto held = devtools::heldRequest(event);
  if (!held) return false;
  switch (answerFor(*held, holding_)) {
    case HeldAnswer::let_through:
      sendUnawaited(devtools::continueRequest(held->id), true);
      return true;
    case HeldAnswer::refuse:
      sendUnawaited(devtools::failRequest(held->id, "BlockedByClient"), true);
      return true;
    case HeldAnswer::make_here:
      break;
  }
  ProxiedAnswer answer = proxied_->make(*held, watch_.limit, [this] { noticeSlowLoad(); });
  if (answer.fault != ProxiedAnswer::Fault::none) {
    if (held->resource_type == "Document") page_fault_ = answer;
    sendUnawaited(devtools::failRequest(held->id, failReason(answer.fault)), true);
  } else {
    sendUnawaited(devtools::fulfillRequest(held->id, answer.status, answer.headers, answer.body), true);
  }
  return true;
}

void BrowserSession::sendUnawaited(const devtools::Call& c, bool on_page) {
  sendUnawaitedTo(c, on_page ? page_session_ : "");
}

void BrowserSession::sendUnawaitedTo(const devtools::Call& c, const std::string& session) {
  const int id = next_id_++;
  unawaited_.insert(id);
  try {
    process_->send(devtools::command(id, c.method, c.params, session));
  } catch (const std::exception&) {
    // It closed its end: the next read of the pipe tells.
  }
}

BrowserSession::~BrowserSession() {
  try {
    quit();
  } catch (...) {
    // A destructor must not throw; the process member still ends the browser.
  }
}

void BrowserSession::browserGone() {
  pipe_closed_ = true;
  std::string why = process_ ? browserLastWords(process_->errorTail()) : "";
  throw std::runtime_error(bilingual("浏览器意外退出", "the browser ended unexpectedly") + ": " + path_ + ": " + why);
}

bool BrowserSession::pump(int wait_ms) {
  const std::optional<std::string> bytes = process_->receive(wait_ms);
  if (!bytes) return false;
  for (devtools::Message& message : reader_.take(*bytes)) {
    if (message.id) {
      if (unawaited_.erase(*message.id) == 0) replies_.push_back(std::move(message));
    } else if (devtools::pageCrashed(message, page_session_, page_target_)) {
      page_crashed_ = true;
    } else if (message.session_id != page_session_) {
      // A page we left still has its dialogs answered (its leaving ones accepted), so it can close.
      if (left_sessions_.count(message.session_id) > 0)
        if (const auto reply = devtools::dialogReply(message)) sendUnawaitedTo(*reply, message.session_id);
      continue;
    } else if (answerHeld(message)) {
      continue;
    } else if (const auto reply = devtools::dialogReply(message)) {
      // A dialog holds the page (its load, its scripts) until answered.
      sendUnawaited(*reply, true);
    } else if (message.method == "Page.loadEventFired") {
      ++load_events_;
    } else if (const auto response = devtools::documentResponse(message)) {
      document_statuses_[response->loader_id] = response->status;
    }
  }
  return true;
}

json BrowserSession::call(const devtools::Call& c, bool on_page, Clock::time_point deadline) {
  if (!process_) throw std::logic_error("the browser session has ended");
  const auto failIfCrashed = [&] {
    if (on_page && page_crashed_)
      throw BrowserError(BrowserFailure::PageCrashed, c.method + ": " + bilingual("页面崩溃了", "the page crashed"));
  };
  failIfCrashed();
  const int id = next_id_++;
  const Clock::time_point sent = Clock::now();
  try {
    process_->send(devtools::command(id, c.method, c.params, on_page ? page_session_ : ""));
  } catch (const std::exception&) {
    browserGone();  // it closed its end of the pipe
  }
  while (true) {
    const auto reply = std::find_if(replies_.begin(), replies_.end(), [id](const auto& m) { return *m.id == id; });
    if (reply != replies_.end()) {
      devtools::Message message = std::move(*reply);
      replies_.erase(reply);
      if (message.error) throw BrowserError(BrowserFailure::CommandFailed, c.method + ": " + *message.error);
      return std::move(message.result);
    }
    failIfCrashed();
    if (Clock::now() >= deadline) {
      const std::string waited = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - sent).count());
      throw BrowserError(BrowserFailure::Timeout,
                         c.method + ": " + bilingual("浏览器 " + waited + " 秒没有回答 (--timeout)",
                                                     "no answer from the browser in " + waited + " s (--timeout)"));
    }
    if (!pump(millisecondsUntil(deadline))) browserGone();
    noticeSlowLoad();
  }
}

BrowserSession::Clock::time_point BrowserSession::commandDeadline() const { return Clock::now() + watch_.limit; }

void BrowserSession::noticeSlowLoad() {
  if (loading_url_.empty() || !watch_.waiting) return;
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - loading_since_);
  if (waited < kPageWaitNoticeAfter || waited.count() <= waited_told_) return;
  waited_told_ = static_cast<int>(waited.count());
  watch_.waiting(loading_url_, waited_told_);
}

void BrowserSession::navigate(const std::string& url) {
  if (page_crashed_ || page_shown_) {
    // Each page gets a new one: the one before may have crashed, or may still be busy with what
    // it started (dialogs without end, scripts) and hold a navigation for minutes.
    left_sessions_.insert(page_session_);
    sendUnawaited(devtools::closePage(page_target_), false);
    openPage(Clock::now() + kStartWait);
  }
  page_shown_ = true;
  page_fault_.reset();
  login_refused_ = false;
  load_events_ = 0;
  document_statuses_.clear();
  page_address_ = url;
  loading_since_ = Clock::now();
  const auto deadline = loading_since_ + watch_.limit;
  // The watch hears of this load while it goes on, and that it ended, however it ends.
  loading_url_ = url;
  waited_told_ = 0;
  struct LoadEnd {
    BrowserSession& session;
    ~LoadEnd() {
      const bool told = session.waited_told_ > 0;
      session.loading_url_.clear();
      session.waited_told_ = 0;
      if (told && session.watch_.ended) session.watch_.ended();
    }
  } load_end{*this};
  const auto timedOut = [&] {
    return BrowserError(BrowserFailure::PageTimeout,
                        url + ": " + bilingual("等了 " + std::to_string(watch_.limit.count()) + " 秒页面仍未加载完成",
                                               "the page did not load within " + std::to_string(watch_.limit.count()) + " s"));
  };
  json result;
  try {
    result = call(devtools::navigate(url), true, deadline);
  } catch (const BrowserError& e) {
    // A site that took the connection and never answered: no reply to the navigation yet.
    if (e.kind == BrowserFailure::Timeout) throw timedOut();
    throw;
  }
  // The page that came is the proxy's refusal, whatever its status says.
  if (login_refused_)
    throw BrowserError(BrowserFailure::ProxyUnreachable,
                       bilingual("代理拒绝了用户名或密码", "the proxy refused the user name or password"));
  const std::string loader = result.is_object() ? result.value("loaderId", "") : "";
  // The page's own status, when its response came (an error page without a body fails the navigation).
  const auto failIfNotSuccess = [&] {
    const auto status = document_statuses_.find(loader);
    if (status != document_statuses_.end() && !devtools::pageStatusIsSuccess(status->second))
      throw BrowserError(BrowserFailure::HttpStatus, "HTTP " + std::to_string(status->second) + ": " + url, status->second);
  };
  if (const auto failure = devtools::navigationFailure(result)) {
    failIfNotSuccess();
    // Made through the proxy by the session: libcurl's words say more than the browser's.
    if (page_fault_ && page_fault_->fault == ProxiedAnswer::Fault::proxy)
      throw BrowserError(BrowserFailure::ProxyUnreachable, page_fault_->message);
    if (page_fault_ && page_fault_->fault == ProxiedAnswer::Fault::timeout) throw timedOut();
    throw BrowserError(devtools::navigationFailureKind(*failure), *failure);
  }
  // Only a move within the same document comes back without a loader: no load event follows.
  if (loader.empty()) return;
  while (load_events_ == 0) {
    if (page_crashed_) throw BrowserError(BrowserFailure::PageCrashed, url + ": " + bilingual("页面崩溃了", "the page crashed"));
    if (Clock::now() >= deadline) throw timedOut();
    if (!pump(millisecondsUntil(deadline))) browserGone();
    noticeSlowLoad();
  }
  failIfNotSuccess();
}

void BrowserSession::setImplicitWait(double seconds) { implicit_wait_ = std::max(0.0, seconds); }

Element BrowserSession::lookup(const devtools::Call& c, const std::string& what) {
  const auto give_up = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(implicit_wait_));
  while (true) {
    if (const auto found = devtools::elementReference(call(c, true, commandDeadline()))) return Element{*found};
    if (Clock::now() >= give_up)
      throw BrowserError(BrowserFailure::NoSuchElement, bilingual("没有找到元素", "no element found") + ": " + what);
    std::this_thread::sleep_for(kLookupPause);
  }
}

Element BrowserSession::findByClass(const std::string& class_name) {
  return lookup(devtools::firstByClass(class_name), "." + class_name);
}

Element BrowserSession::findByTag(const std::string& tag) { return lookup(devtools::firstByTag(tag), tag); }

Element BrowserSession::findByTagIn(const Element& parent, const std::string& tag) {
  return lookup(devtools::firstByTagIn(parent.id, tag), tag + " inside an element");
}

std::string BrowserSession::attribute(const Element& element, const std::string& name) {
  json value = devtools::scriptValue(call(devtools::property(element.id, name), true, commandDeadline()));
  if (value.is_null()) return "";
  return value.is_string() ? std::move(value.get_ref<std::string&>()) : value.dump();
}

std::string BrowserSession::text(const Element& element) {
  json value = devtools::scriptValue(call(devtools::visibleText(element.id), true, commandDeadline()));
  return value.is_string() ? std::move(value.get_ref<std::string&>()) : "";
}

json BrowserSession::executeScript(const std::string& script) {
  return devtools::scriptValue(call(devtools::runScript(script), true, commandDeadline()));
}

void BrowserSession::quit() {
  if (process_) {
    try {
      // The browser closes its pages and ends; the pipe closing tells when.
      const int id = next_id_++;
      process_->send(devtools::command(id, devtools::closeBrowser().method, devtools::closeBrowser().params));
      const auto deadline = Clock::now() + kCloseWait;
      while (Clock::now() < deadline && pump(millisecondsUntil(deadline))) {
      }
    } catch (const std::exception&) {
      // Gone already, or its reply unreadable: ending its group below cleans up all the same.
    }
    process_->stop(kStopGraceMs);
    process_.reset();
  }
  folder_.reset();
}

std::string BrowserSession::userAgent() {
  if (user_agent_.empty()) {
    const json version = call(devtools::browserVersion(), false, commandDeadline());
    user_agent_ = version.is_object() ? version.value("userAgent", "") : "";
  }
  return user_agent_;
}

bool BrowserSession::running() { return process_ && !pipe_closed_ && process_->running(); }

int BrowserSession::browserPid() const { return process_ ? process_->pid() : -1; }

std::string BrowserSession::privateFolder() const { return folder_ ? folder_->path() : ""; }

std::unique_ptr<Driver> startBrowser(const std::string& path, const ProxyAddress& proxy, PageLoadWatch watch,
                                     const std::vector<BrowserCookie>& cookies) {
  return std::make_unique<BrowserSession>(path, proxy, std::move(watch), cookies);
}
