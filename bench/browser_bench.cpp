// browser_bench.cpp: the browser over its pipe against the ChromeDriver path and a bare pipe loop: one
// script's round trip, a whole run's fixed cost, and the wait the dialogue shows after the questions.
#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_util.h"
#include "browser/browser_session.h"
#include "browser/devtools.h"
#include "browser/launch.h"
#include "fixture_site.h"
#include "platform/private_folder.h"
#include "platform/process.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Times three things about driving a headless browser, in three blocks that main runs one after
// another. The first block opens BrowserSession, BarePipe and ChromeDriverPath together and gives
// each a batch of the same trivial script per round. The second and third start two builds of the
// program as child processes and take the time of a whole run and the wait inside its dialogue. A
// round adds one number per side at the same index, and printRow relies on that pairing for its
// per-round ratios.
constexpr int kCallsPerBatch = 50;

// The clock is read only before and after the batch, so its own cost is spread over 50 calls: a
// batch of 0.1 s gives 0.1 * 1000 / 50 = 2 ms. An exception from call passes through and ends the
// program.
double msPerCall(const std::function<void()>& call) {
  const double start = bench::nowSeconds();
  for (int i = 0; i < kCallsPerBatch; ++i) call();
  return (bench::nowSeconds() - start) * 1000 / kCallsPerBatch;
}

// The floor: the same browser, started the same way, one evaluate at a time on its pipe, no more.
class BarePipe {
 public:
  // The steps build on one another: the profile lives in the folder, attaching needs the targetId
  // of the new page, and the evaluate request needs the sessionId of the attachment. The request
  // text is made once here, so call() does not pay for building it.
  explicit BarePipe(const std::string& chromium) {
    const std::optional<Account> account = helperAccount();
    folder_ = std::make_unique<PrivateFolder>("cdl-", account, kLongestBrowserFolder);
    process_ = std::make_unique<ChildProcess>(
        chromium, browserArguments(folder_->path() + "/profile", runningAsRoot() && !account),
        ChildSetup{browserEnvironment(currentEnvironment(), folder_->path(), false), account});
    const std::string target = answer(devtools::command(1, "Target.createTarget", {{"url", "about:blank"}}))["targetId"];
    // With flatten set, messages of the page travel on the same pipe, marked with the sessionId,
    // instead of being wrapped in messages of the browser target.
    session_ = answer(devtools::command(2, "Target.attachToTarget", {{"targetId", target}, {"flatten", true}}))["sessionId"];
    request_ = devtools::command(3, "Runtime.evaluate", {{"expression", "1"}, {"returnByValue", true}}, session_);
  }
  // Sends id 3 again on each call. That stays unambiguous because answer() returns only after the
  // reply has come, so no two requests with this id are under way at once.
  void call() { answer(request_); }

 private:
  json answer(const std::string& request) {
    // The last byte is the terminator that ends a message on the pipe; it is not JSON and has to
    // go before the parse.
    const int id = json::parse(request.substr(0, request.size() - 1))["id"];
    process_->send(request);
    std::string bytes;
    while (true) {
      // On the first pass bytes is empty and the reader gets nothing new; later passes feed it
      // what receive() brought. Messages with another id, such as events, are passed over.
      for (const devtools::Message& m : reader_.take(bytes))
        if (m.id == id) return m.result;
      const auto received = process_->receive(10000);
      if (!received) throw std::runtime_error("the browser ended");
      bytes = *received;
    }
  }
  // Members are destroyed in reverse order, so process_ goes before folder_, which holds the
  // profile the browser works in. Keep this order.
  std::unique_ptr<PrivateFolder> folder_;
  std::unique_ptr<ChildProcess> process_;
  devtools::MessageReader reader_;
  std::string session_, request_;
};

// libcurl may call this several times for one response, hence the append. Returning anything but
// the full byte count would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The ChromeDriver path as the program took it: one kept-alive libcurl handle to the driver's port.
class ChromeDriverPath {
 public:
  ChromeDriverPath(const std::string& chromedriver, const std::string& chromium) {
    // Gives a port from 20000 to 39999 that depends on the process id, for example 45123 % 20000 =
    // 5123 and so port 25123.
    port_ = 20000 + static_cast<int>(getpid() % 20000);
    driver_ = bench::spawn({chromedriver, "--port=" + std::to_string(port_)});
    curl_ = curl_easy_init();
    // Polls for up to 200 * 50 ms = 10 s of sleep. If the driver is still not ready, the session
    // request below is tried anyway and throws when it cannot connect.
    for (int i = 0; i < 200 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> args{"--disable-gpu", "--headless"};
    if (runningAsRoot()) args.push_back("--no-sandbox");
    const json caps = {{"capabilities", {{"alwaysMatch", {{"goog:chromeOptions", {{"binary", chromium}, {"args", args}}}}}}}};
    // session_ is kept as a path prefix, to which call() appends its command and which the
    // destructor deletes.
    session_ = "/session/" + request("POST", "/session", caps.dump())["value"]["sessionId"].get<std::string>();
  }
  ~ChromeDriverPath() {
    try {
      // The session is ended while the driver still runs, so that the driver can close its
      // browser. Errors are swallowed because an exception must not leave a destructor. The
      // waitpid at the end reaps the driver, which would otherwise remain as a zombie.
      request("DELETE", session_, "");
    } catch (...) {
    }
    curl_easy_cleanup(curl_);
    kill(driver_, SIGTERM);
    waitpid(driver_, nullptr, 0);
  }
  void call() { request("POST", session_ + "/execute/sync", R"({"script":"return 1;","args":[]})"); }

 private:
  bool ready() {
    try {
      // While the driver starts, the connection is refused and request() throws; the catch turns
      // this into "not yet".
      return request("GET", "/status", "")["value"].value("ready", false);
    } catch (...) {
      return false;
    }
  }
  json request(const std::string& method, const std::string& path, const std::string& body) {
    std::string out;
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
    // The handle keeps its options from one request to the next, so those that depend on the
    // method are set again each time. Reusing the handle also lets libcurl keep the connection
    // open.
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
    // libcurl does not copy the body, so body must live until the perform below. Setting this
    // option also switches the handle to POST, which is why HTTPGET comes after it and switches a
    // GET back.
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, method == "POST" ? body.c_str() : nullptr);
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, method == "GET" ? 1L : 0L);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    // An empty Expect header stops libcurl from adding "Expect: 100-continue", which could add a
    // wait to a POST.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &out);
    // Ignores proxies set in the environment, so the requests go straight to loopback.
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    const CURLcode code = curl_easy_perform(curl_);
    // The list must outlive the perform, and it is freed before the throw so that both outcomes
    // release it.
    curl_slist_free_all(headers);
    if (code != CURLE_OK) throw std::runtime_error(curl_easy_strerror(code));
    return json::parse(out);
  }
  int port_ = 0;
  pid_t driver_ = -1;
  CURL* curl_ = nullptr;
  std::string session_;
};

void printRow(const std::string& what, const std::vector<double>& ours, const std::vector<double>& theirs,
              const std::string& their_name, const std::string& unit) {
  // The ratio of each round is taken first, then their median, which can differ from the ratio of
  // the medians: ours 1, 2, 9 against 2, 8, 9 gives ratios 0.5, 0.25, 1 and so 0.500, while the
  // medians give 2 / 8 = 0.250. theirs must be at least as long as ours.
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / theirs[i]);
  std::cout << what << ": ours " << bench::fixed(bench::median(ours), 3) << " " << unit << ", " << their_name << " "
            << bench::fixed(bench::median(theirs), 3) << " " << unit << ", ratio " << bench::fixed(bench::median(ratios), 3)
            << " (of medians " << bench::fixed(bench::median(ours) / bench::median(theirs), 3) << ")" << std::endl;
}

// Start to exit of a whole run without questions, on the one small video of a page.
double fixedCost(const std::string& program, const std::string& link, const std::string& out) {
  // Both builds write to the same folder, so it is emptied first and no run finds files of the one
  // before. This happens outside the measured time.
  fs::remove_all(out);
  return bench::runTogether({{program, link, "-o", out}}).wall;
}

// The dialogue: the program is started, the user types for a while, then the answers; the
// wait is from the last answer to the course line.
double dialogueWait(const std::string& program, const std::string& link, double typing_s) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    // The child must not keep its copy of in[1]: with a write end still open in the child itself,
    // its standard input would never reach the end.
    for (int fd : {in[0], in[1], out[0], out[1], null}) close(fd);
    execl(program.c_str(), program.c_str(), nullptr);
    _exit(127);
  }
  close(in[0]);
  // With the parent's copy of the write end closed, read() on out[0] reports the end once the
  // child has closed its side.
  close(out[1]);
  // Kept across the waits and searched from its start, so a text split between two reads is still
  // found, and one that has already arrived is found without waiting.
  std::string seen;
  auto waitFor = [&](const std::string& text) {
    // Bounds the wait at 1200 polls of 50 ms, about 60 s of silence. The end of the output leaves
    // the loop early, and the search after it decides the result.
    for (int i = 0; i < 1200 && seen.find(text) == std::string::npos; ++i) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
      }
    }
    return seen.find(text) != std::string::npos;
  };
  if (!waitFor("请输入公开课视频链接")) throw std::runtime_error("no first question from " + program);
  std::this_thread::sleep_for(std::chrono::duration<double>(typing_s));
  // The link and two empty lines are sent in one write, so the clock that starts just before it
  // measures from the last answer.
  const std::string answers = link + "\n\n\n";
  const double start = bench::nowSeconds();
  if (write(in[1], answers.data(), answers.size()) != static_cast<ssize_t>(answers.size())) throw std::runtime_error("write");
  if (!waitFor("课程:")) throw std::runtime_error("no course line from " + program);
  const double wait = bench::nowSeconds() - start;
  close(in[1]);  // the end of the input ends the run, browser and all
  // Waits for a byte not expected in the output, which in effect reads on until the child closes
  // its end. Without this draining, a child with much left to print could block on a full pipe and
  // never exit.
  waitFor("\x01");
  close(out[0]);
  waitpid(pid, nullptr, 0);
  return wait;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: browser_bench CHROMIUM CHROMEDRIVER COURSEDL COURSEDL-CHROMEDRIVER ROUNDS\n";
    return 2;
  }
  const std::string chromium = argv[1], chromedriver = argv[2], ours = argv[3], theirs = argv[4];
  const int rounds = std::stoi(argv[5]);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  FixtureSite site;
  site.addCourse(singleVideoCourse());
  site.addCourse(makeCourse("calculus", "单变量微积分", 12));
  const std::string out = fs::temp_directory_path() / ("browser-bench-" + std::to_string(getpid()));

  {
    std::cout << "== one script's round trip (\"return 1;\"), " << rounds << " rounds of " << kCallsPerBatch
              << " calls, the three side by side\n";
    // Both on the blank page they open with: a course page's own work (its video element) would
    // be measured too.
    BrowserSession session(chromium);
    // The three live until the end of this block and are then destroyed, so none of their browsers
    // runs beside the whole-run timings below.
    BarePipe bare(chromium);
    ChromeDriverPath driver(chromedriver, chromium);
    std::vector<double> a, b, c;
    // One batch of each per round keeps the three close in time, so slow drift of the machine's
    // load touches them alike.
    for (int r = 0; r < rounds; ++r) {
      a.push_back(msPerCall([&] { session.executeScript("return 1;"); }));
      b.push_back(msPerCall([&] { bare.call(); }));
      c.push_back(msPerCall([&] { driver.call(); }));
    }
    printRow("script round trip vs the bare pipe loop", a, b, "bare pipe", "ms");
    printRow("script round trip vs the ChromeDriver path", a, c, "ChromeDriver", "ms");
  }
  {
    std::cout << "== a whole run's fixed cost: start to exit, one small video, " << rounds << " rounds alternated\n";
    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
      a.push_back(fixedCost(ours, site.videoPage("single", 0), out));
      b.push_back(fixedCost(theirs, site.videoPage("single", 0), out));
    }
    printRow("fixed cost", a, b, "ChromeDriver build", "s");
  }
  {
    std::cout << "== the dialogue's wait: last answer to the course line, after 2 s of typing, " << rounds
              << " rounds alternated\n";
    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
      a.push_back(dialogueWait(ours, site.listPage("calculus"), 2.0));
      b.push_back(dialogueWait(theirs, site.listPage("calculus"), 2.0));
    }
    printRow("dialogue wait", a, b, "ChromeDriver build", "s");
  }
  fs::remove_all(out);
  return 0;
}
