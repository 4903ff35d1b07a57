// chrome_session.h: a headless Chromium session through a ChromeDriver process we start and stop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/temp_folder.h"
#include "webdriver/driver.h"
#include "webdriver/http_transport.h"

class ChromeSession : public Driver {
 public:
  // Starts driver_path on a free loopback port, waits until it is ready, opens a session.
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

  // The browser's own temporary files go here, not into the system's folder; declared before
  // the driver, so it is removed after the driver and browser have ended.
  std::unique_ptr<PrivateTempFolder> temp_;
  std::unique_ptr<ChildProcess> process_;
  std::unique_ptr<HttpTransport> http_;
  std::string session_path_;  // "/session/<id>"
};

// The browser arguments of a run, in order: "--disable-gpu", "--headless", then
// "--no-sandbox" when running as root (Chromium refuses root without it).
std::vector<std::string> browserArguments();

// Starts the program's browser session from the resource folder's driver.
std::unique_ptr<Driver> startBrowser();
