// chrome_session.h: a headless Chromium session through a ChromeDriver process we start and stop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ending.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "webdriver/driver.h"
#include "webdriver/http_transport.h"

class ChromeSession : public Driver {
 public:
  // Starts driver_path on a free loopback port, waits until it is ready, opens a session. The
  // driver and the browser run as helperAccount() when there is one, with a private folder of
  // theirs as their temporary folder (so the browser's profile is there) and, for another
  // account, as their home; the folder goes when the session ends.
  ChromeSession(const std::string& driver_path, const std::vector<std::string>& args,
                const std::vector<std::string>& exclude_switches);
  ~ChromeSession() override;

  void navigate(const std::string& url) override;
  void setImplicitWait(double seconds) override;
  Element findByClass(const std::string& class_name) override;
  Element findByTag(const std::string& tag) override;
  Element findByTagIn(const Element& parent, const std::string& tag) override;
  std::string attribute(const Element& element, const std::string& name) override;
  std::string text(const Element& element) override;
  nlohmann::json executeScript(const std::string& script) override;
  void quit() override;

  int driverPid() const;

 private:
  nlohmann::json call(const std::string& method, const std::string& path, const nlohmann::json& body);
  // The new-session request, again without the sandbox where the helper account needs that.
  void openSession(const std::vector<std::string>& args, const std::vector<std::string>& exclude_switches,
                   const std::optional<Account>& account);

  // Declared first: it goes after the processes that use it.
  std::unique_ptr<PrivateFolder> folder_;
  std::unique_ptr<ChildProcess> process_;
  std::unique_ptr<HttpTransport> http_;
  std::unique_ptr<EndingAction> shutdown_on_ending_;
  std::string session_path_;  // "/session/<id>"
};

// The browser arguments of a run, in order: "--disable-gpu", "--headless", then
// "--no-sandbox" when the browser would run as root (Chromium refuses root without it): when
// we run as root and there is no helper account to run it as.
std::vector<std::string> browserArguments();

// Starts the program's browser session from the resource folder's driver.
std::unique_ptr<Driver> startBrowser();
