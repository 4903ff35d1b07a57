// browser_session.h: a headless Chromium (Chrome, Edge) driven over its DevTools pipe: started, used
// through the Driver operations, and closed with everything it started.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/devtools.h"
#include "browser/driver.h"
#include "browser/held_requests.h"
#include "browser/page_load_watch.h"
#include "browser/proxied_request.h"
#include "common/cookies_file.h"
#include "common/proxy.h"
#include "platform/private_folder.h"
#include "platform/process.h"

class BrowserSession : public Driver {
 public:
  // Starts the browser at path with the control pipe, and opens a page on it. The browser runs
  // as helperAccount() when there is one, with a private folder of its own as its home, its
  // temporary folder and its profile's parent; the folder goes when the session ends. Throws,
  // naming path and the last lines the browser wrote on its error stream, when it does not start.
  // proxy: --proxy; none: the usual proxy variables. Its login never goes on the browser's command
  // line: an http proxy's is given when the proxy asks for it, and through a SOCKS5 proxy that wants
  // one the session makes the page's requests itself. watch: how long a page load may take, and who
  // hears of a slow one.
  // cookies: set in the browser before any page, as a logged-in browser holds them.
  explicit BrowserSession(const std::string& path, const ProxyAddress& proxy = {}, PageLoadWatch watch = {},
                          const std::vector<BrowserCookie>& cookies = {});
  ~BrowserSession() override;

  void navigate(const std::string& url) override;
  void setImplicitWait(double seconds) override;
  Element findByClass(const std::string& class_name) override;
  Element findByTag(const std::string& tag) override;
  Element findByTagIn(const Element& parent, const std::string& tag) override;
  std::string attribute(const Element& element, const std::string& name) override;
  std::string text(const Element& element) override;
  nlohmann::json executeScript(const std::string& script) override;
  void quit() override;
  std::string pageAddress() override { return page_address_; }
  std::string userAgent() override;
  bool running() override;

  // The browser's process (the leader of its group), -1 once it has ended.
  int browserPid() const;
  // Its private folder, "" once it has gone.
  std::string privateFolder() const;

 private:
  using Clock = std::chrono::steady_clock;
  // Starts the browser as the constructor describes; throws when it does not start.
  void start(const std::string& path);
  // Starts the process and opens the page; false (with the reason in failure) when it ended at start.
  bool open(const std::string& path, bool no_sandbox, std::string& failure);
  // Sends one command and waits for its reply's result; a failed command throws.
  nlohmann::json call(const devtools::Call& call, bool on_page, Clock::time_point deadline);
  // When a command sent now stops waiting for its reply: --timeout's page limit.
  Clock::time_point commandDeadline() const;
  // Reads what the browser sent, up to wait_ms; false once the pipe is closed.
  bool pump(int wait_ms);
  // Runs a lookup until it finds an element or the implicit wait runs out.
  Element lookup(const devtools::Call& call, const std::string& what);
  [[noreturn]] void browserGone();
  // Opens a blank page and its session, with its events on.
  void openPage(Clock::time_point deadline);
  // Tells the watch of a page load that has gone on a while, about once a second.
  void noticeSlowLoad();
  // Sends a command whose reply nobody waits for (to the page, to the browser, or to a session).
  void sendUnawaited(const devtools::Call& call, bool on_page);
  void sendUnawaitedTo(const devtools::Call& call, const std::string& session);
  // Answers a request the page's session holds (a proxy's login, a request made through the proxy);
  // false for any other event.
  bool answerHeld(const devtools::Message& event);

  std::string path_;
  ProxyAddress proxy_;
  std::unique_ptr<ProxiedRequests> proxied_;  // a SOCKS5 proxy that wants a login: the page's requests
  Holding holding_ = Holding::media;            // what the page's session holds, and why
  std::set<std::string> logins_given_;         // requests whose proxy login was given once already
  bool login_refused_ = false;                 // the proxy asked again for one since the last navigation
  std::optional<ProxiedAnswer> page_fault_;    // a page's own request that failed through the proxy
  PageLoadWatch watch_;
  std::string page_address_;  // the last navigation's address
  std::string user_agent_;    // read once
  std::string loading_url_;  // the page being loaded ("" between loads), and since when
  Clock::time_point loading_since_;
  int waited_told_ = 0;      // the seconds last told to the watch; 0: nothing told of this load
  // Declared first: it goes after the process that uses it.
  std::unique_ptr<PrivateFolder> folder_;
  std::unique_ptr<ChildProcess> process_;
  devtools::MessageReader reader_;
  std::vector<devtools::Message> replies_;
  std::set<int> unawaited_;  // commands sent without waiting: their replies are dropped
  bool page_crashed_ = false;
  bool page_shown_ = false;              // the page has been navigated: the next navigation opens a new one
  std::set<std::string> left_sessions_;  // the sessions of pages closed, whose dialogs are still answered
  std::string page_target_;
  int load_events_ = 0;   // the page's load events since the last navigation was sent
  std::map<std::string, int> document_statuses_;  // by loaderId, since the last navigation was sent
  int next_id_ = 1;
  bool pipe_closed_ = false;  // it closed its end: it has ended, though it may not be reaped yet
  std::string page_session_;
  double implicit_wait_ = 0;
};

// Starts the program's browser session with the browser at path, through proxy (none: the variables).
std::unique_ptr<Driver> startBrowser(const std::string& path, const ProxyAddress& proxy, PageLoadWatch watch = {},
                                     const std::vector<BrowserCookie>& cookies = {});
