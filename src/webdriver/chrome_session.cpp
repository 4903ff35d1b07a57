// chrome_session.cpp: ChromeSession: starts ChromeDriver, opens a headless Chromium session, drives it, ends it.
#include "webdriver/chrome_session.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/ending.h"
#include "resources.h"
#include "webdriver/wire.h"

using nlohmann::json;

namespace {

constexpr int kStartAttempts = 3;
constexpr auto kReadyWait = std::chrono::seconds(15);
constexpr auto kReadyPoll = std::chrono::milliseconds(50);
constexpr long kStatusTimeoutMs = 2000;
constexpr long kNewSessionTimeoutMs = 60000;
// Above ChromeDriver's own 300 s page-load limit, so its error arrives first;
// this only guards against a driver that stopped answering.
constexpr long kCommandTimeoutMs = 330000;
constexpr long kQuitTimeoutMs = 10000;
constexpr long kShutdownTimeoutMs = 2000;
constexpr auto kShutdownWait = std::chrono::seconds(3);
constexpr int kStopGraceMs = 2000;

bool driverReady(HttpTransport& http) {
  try {
    const HttpAnswer answer = http.request("GET", "/status", "", kStatusTimeoutMs);
    const json value = wire::answerValue(answer.status, answer.body);
    return value.is_object() && value.value("ready", false);
  } catch (const std::exception&) {
    return false;  // not listening yet
  }
}

std::string newSession(HttpTransport& http, const std::vector<std::string>& args,
                       const std::vector<std::string>& exclude_switches) {
  const HttpAnswer answer =
      http.request("POST", "/session", wire::requestText(wire::newSessionBody(args, exclude_switches)), kNewSessionTimeoutMs);
  return wire::sessionId(wire::answerValue(answer.status, answer.body));
}

}  // namespace

ChromeSession::ChromeSession(const std::string& driver_path, const std::vector<std::string>& args,
                             const std::vector<std::string>& exclude_switches) {
  const std::optional<Account> account = helperAccount();
  folder_ = std::make_unique<PrivateFolder>("coursedl-browser-", account);
  ChildSetup setup{temporaryFolderEnvironment(folder_->path()), account};
  // Another account's home is not ours to write in (nor, often, theirs to reach).
  if (account) setup.environment.push_back("HOME=" + folder_->path());

  std::string last_failure;
  for (int attempt = 0; attempt < kStartAttempts && !http_; ++attempt) {
    // The port was free a moment ago; another program may take it first, hence the retries.
    const int port = freeLoopbackPort();
    auto process =
        std::make_unique<ChildProcess>(driver_path, std::vector<std::string>{"--port=" + std::to_string(port)}, setup);
    auto http = std::make_unique<HttpTransport>("http://127.0.0.1:" + std::to_string(port));
    const auto deadline = std::chrono::steady_clock::now() + kReadyWait;
    bool ready = false;
    while (true) {
      if (!process->running()) {
        last_failure = "ChromeDriver exited at start (" + driver_path + ", port " + std::to_string(port) + ")";
        break;
      }
      if (driverReady(*http)) {
        ready = true;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        last_failure = "ChromeDriver did not become ready within 15 s (" + driver_path + ")";
        break;
      }
      std::this_thread::sleep_for(kReadyPoll);
    }
    if (ready) {
      process_ = std::move(process);
      http_ = std::move(http);
      // An ending signal asks the driver to shut down too, before its process is ended: where
      // that process cannot be ended from here (a Linux driver under wine) this is what ends it.
      const std::string base = "http://127.0.0.1:" + std::to_string(port);
      shutdown_on_ending_ = std::make_unique<EndingAction>([base] {
        try {
          HttpTransport(base).request("GET", "/shutdown", "", kShutdownTimeoutMs);
        } catch (const std::exception&) {
          // Gone already, or going.
        }
      });
    } else {
      process->stop(500);
    }
  }
  if (!http_) throw std::runtime_error("无法启动浏览器 (cannot start the browser): " + last_failure);

  try {
    openSession(args, exclude_switches, account);
  } catch (...) {
    // The driver is asked to shut down, as at every end: where its process cannot be ended
    // from here (a Linux driver under wine), that is what ends it.
    quit();
    throw;
  }
}

void ChromeSession::openSession(const std::vector<std::string>& args, const std::vector<std::string>& exclude_switches,
                                const std::optional<Account>& account) {
  try {
    session_path_ = "/session/" + newSession(*http_, args, exclude_switches);
  } catch (const std::exception&) {
    // Chromium's sandbox needs user namespaces, which some systems keep from unprivileged
    // users; the browser still runs as the helper account then.
    const bool sandboxed = std::find(args.begin(), args.end(), "--no-sandbox") == args.end();
    if (!account || !runningAsRoot() || !sandboxed) throw;
    std::vector<std::string> unsandboxed = args;
    unsandboxed.push_back("--no-sandbox");
    session_path_ = "/session/" + newSession(*http_, unsandboxed, exclude_switches);
  }
}

ChromeSession::~ChromeSession() {
  try {
    quit();
  } catch (...) {
    // A destructor must not throw; the process members still end the driver.
  }
}

json ChromeSession::call(const std::string& method, const std::string& path, const json& body) {
  if (!http_ || session_path_.empty()) throw std::logic_error("the browser session has ended");
  // W3C wants a JSON object in every POST, even where there are no parameters.
  const std::string payload = method == "POST" ? (body.is_null() ? std::string("{}") : wire::requestText(body)) : std::string();
  const HttpAnswer answer = http_->request(method, session_path_ + path, payload, kCommandTimeoutMs);
  return wire::answerValue(answer.status, answer.body);
}

void ChromeSession::navigate(const std::string& url) {
  // With the default ("normal") page load strategy the answer comes after the load event.
  call("POST", "/url", wire::navigateBody(url));
}

void ChromeSession::setImplicitWait(double seconds) {
  call("POST", "/timeouts", wire::implicitWaitBody(seconds));
}

Element ChromeSession::findByClass(const std::string& class_name) {
  return wire::element(call("POST", "/element", wire::findByClassBody(class_name)));
}

Element ChromeSession::findByTag(const std::string& tag) {
  return wire::element(call("POST", "/element", wire::findByTagBody(tag)));
}

Element ChromeSession::findByTagIn(const Element& parent, const std::string& tag) {
  return wire::element(call("POST", "/element/" + parent.id + "/element", wire::findByTagBody(tag)));
}

std::string ChromeSession::attribute(const Element& element, const std::string& name) {
  // The property, not the attribute: "href" and "src" come back resolved to absolute addresses.
  const json value = call("GET", "/element/" + element.id + "/property/" + name, nullptr);
  if (value.is_null()) return "";
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string ChromeSession::text(const Element& element) {
  const json value = call("GET", "/element/" + element.id + "/text", nullptr);
  return value.is_string() ? value.get<std::string>() : "";
}

json ChromeSession::executeScript(const std::string& script) {
  return call("POST", "/execute/sync", wire::executeBody(script));
}

void ChromeSession::quit() {
  if (http_ && !session_path_.empty()) {
    const std::string path = session_path_;
    session_path_.clear();  // whatever happens next, the session is over
    try {
      http_->request("DELETE", path, "", kQuitTimeoutMs);
    } catch (const std::exception&) {
      // The driver may be gone already; stopping the process group below still cleans up.
    }
  }
  shutdown_on_ending_.reset();
  if (http_ && process_) {
    // Asked to shut down, the driver first deletes the browser profile it made; a signal
    // straight away often cuts that short and leaves the profile in the temp folder.
    try {
      http_->request("GET", "/shutdown", "", kShutdownTimeoutMs);
    } catch (const std::exception&) {
      // It may close the connection as it goes; the wait below tells.
    }
    const auto deadline = std::chrono::steady_clock::now() + kShutdownWait;
    while (process_->running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  http_.reset();
  if (process_) {
    process_->stop(kStopGraceMs);
    process_.reset();
  }
  folder_.reset();
}

int ChromeSession::driverPid() const {
  return process_ ? process_->pid() : -1;
}

std::vector<std::string> browserArguments() {
  std::vector<std::string> args{"--disable-gpu", "--headless"};
  if (runningAsRoot() && !helperAccount()) args.push_back("--no-sandbox");
  return args;
}

std::unique_ptr<Driver> startBrowser() {
  return std::make_unique<ChromeSession>(driverPath(), browserArguments(), std::vector<std::string>{"enable-logging"});
}
