// page_bench.cpp: page reading through ChromeSession against a bare kept-alive HTTP loop and Selenium JS; start-up times.
//
//   page_bench DRIVER PEER_JS WORKDIR ROUNDS
// DRIVER is the real ChromeDriver, PEER_JS the Selenium side (run with node; NODE_PATH finds the package),
// WORKDIR a scratch folder for the logging driver wrapper and its log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <iostream>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "course_page.h"
#include "fixture_site.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "test_support.h"
#include "webdriver/chrome_session.h"
#include "webdriver/wire.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kScript = "return __NUXT__.state.movie.moiveList.length;";
constexpr int kEntries = 50;            // 50 entries with 2 tracks: 1 + 50 x (3 + 2 x 2) = 351 scripts
constexpr long long kExpectedScripts = 351;
constexpr int kTriplesPerRound = 40;    // 3a: ours and both floors, one call each, this many times a round
// 3a against Selenium: timed calls per turn, after one untimed call (the first after the other browser's turn
// pays for waking this one), long enough to reach the steady pace of a page read.
constexpr int kPerTurn = 20;
constexpr int kWarmup = 20;
constexpr int kStartups = 9;
constexpr int kWholeReads = 15;
constexpr int kAnswerTimeoutMs = 180000;  // one peer answer; a start-up or 351 scripts take far less

double ms(double seconds) { return seconds * 1000; }

// The Selenium JS side, spoken to one JSON line at a time over pipes.
class Peer {
 public:
  Peer(const std::string& peer_js, const std::string& driver, const json& browser_args) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      execlp("node", "node", peer_js.c_str(), driver.c_str(), browser_args.dump().c_str(), nullptr);
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }

  ~Peer() {
    close(in_);  // the peer quits its browser and exits when its input ends
    close(out_);
    for (int i = 0; i < 100; ++i) {  // up to 10 s
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      usleep(100000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  json call(const json& command) {
    const std::string line = command.dump() + "\n";
    if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("selenium peer: write failed");
    const double deadline = bench::nowSeconds() + kAnswerTimeoutMs / 1000.0;
    std::size_t eol;
    while ((eol = buffer_.find('\n')) == std::string::npos) {
      const int left = static_cast<int>((deadline - bench::nowSeconds()) * 1000);
      pollfd p{out_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) throw std::runtime_error("selenium peer: no answer in time");
      char chunk[65536];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("selenium peer: it exited");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    json answer = json::parse(buffer_.substr(0, eol));
    buffer_.erase(0, eol + 1);
    if (answer.contains("error")) throw std::runtime_error("selenium peer: " + answer["error"].get<std::string>());
    return answer;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

// Forwards to the real session and counts what the page reading asks of it.
class CountingDriver : public Driver {
 public:
  explicit CountingDriver(Driver& inner) : inner_(inner) {}
  long long scripts = 0, others = 0;
  std::vector<std::string> recorded;
  bool record = false;

  void navigate(const std::string& url) override { ++others; inner_.navigate(url); }
  void setImplicitWait(double seconds) override { ++others; inner_.setImplicitWait(seconds); }
  Element findByClass(const std::string& c) override { ++others; return inner_.findByClass(c); }
  Element findByTag(const std::string& t) override { ++others; return inner_.findByTag(t); }
  Element findByTagIn(const Element& p, const std::string& t) override { ++others; return inner_.findByTagIn(p, t); }
  std::string attribute(const Element& e, const std::string& n) override { ++others; return inner_.attribute(e, n); }
  std::string text(const Element& e) override { ++others; return inner_.text(e); }
  // When set, runs next to each script with its index and answers how long it took (ms): the floor's
  // request for the same script, paired with ours so both see the same moment of machine load.
  std::function<double(long long)> shadow;
  double shadow_ms = 0;

  json executeScript(const std::string& script) override {
    const long long index = scripts++;
    if (record) recorded.push_back(script);
    // Alternately before and after, so neither side always meets the browser right after the other.
    if (shadow && index % 2 == 1) shadow_ms += shadow(index);
    json value = inner_.executeScript(script);
    if (shadow && index % 2 == 0) shadow_ms += shadow(index);
    return value;
  }
  void quit() override { inner_.quit(); }

 private:
  Driver& inner_;
};

// The driver's port, from the "--port=N" that ChromeSession started it with.
int driverPort(int pid) {
  for (const std::string& arg : commandLine(pid))
    if (arg.rfind("--port=", 0) == 0) return std::stoi(arg.substr(7));
  throw std::runtime_error("no --port in the driver's command line");
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The floor: one reused libcurl handle, the same headers as the client, nothing else per call.
class CurlFloor {
 public:
  explicit CurlFloor(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {
    curl_ = curl_easy_init();
    headers_ = curl_slist_append(nullptr, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, 60000L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer_);
  }
  ~CurlFloor() {
    curl_easy_cleanup(curl_);
    curl_slist_free_all(headers_);
  }

  // The sessions the driver holds; ours is the only one.
  std::string onlySession() {
    answer_.clear();
    curl_easy_setopt(curl_, CURLOPT_URL, (base_ + "/sessions").c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    if (curl_easy_perform(curl_) != CURLE_OK) throw std::runtime_error("GET /sessions failed");
    const json value = json::parse(answer_).at("value");
    if (value.size() != 1) throw std::runtime_error("expected one session on the driver");
    return value[0].at("id").get<std::string>();
  }

  void target(const std::string& path) { url_ = base_ + path; }

  // Any request; answers the body, or "" when the driver is not listening (yet).
  std::string call(const std::string& method, const std::string& path, const std::string& body = "") {
    answer_.clear();
    curl_easy_setopt(curl_, CURLOPT_URL, (base_ + path).c_str());
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method == "DELETE" ? "DELETE" : nullptr);
    if (method == "POST") {
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(curl_, CURLOPT_COPYPOSTFIELDS, body.c_str());
    } else {
      curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    }
    const CURLcode code = curl_easy_perform(curl_);
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, nullptr);
    return code == CURLE_OK ? answer_ : std::string();
  }

  const std::string& post(const std::string& body) {
    answer_.clear();
    curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
    if (curl_easy_perform(curl_) != CURLE_OK) throw std::runtime_error("floor POST failed");
    return answer_;
  }

 private:
  std::string base_, url_, answer_;
  CURL* curl_;
  curl_slist* headers_;
};

// A second floor with no HTTP library at all: one kept-alive socket, one send per request.
class SocketFloor {
 public:
  SocketFloor(int port, std::string path) : port_(port), path_(std::move(path)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("socket floor: cannot connect");
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{60, 0};  // a driver that stops answering ends the bench instead of hanging it
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~SocketFloor() { close(fd_); }

  std::string post(const std::string& body) {
    const std::string request = "POST " + path_ + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      throw std::runtime_error("socket floor: send failed");
    std::size_t header_end = std::string::npos, need = 0;
    // Bounded: each pass reads at least one byte or fails; answers here are small.
    for (int pass = 0; pass < 100000; ++pass) {
      if (header_end == std::string::npos && (header_end = buffer_.find("\r\n\r\n")) != std::string::npos) {
        std::string head = buffer_.substr(0, header_end);
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto at = head.find("content-length:");
        if (at == std::string::npos) throw std::runtime_error("socket floor: no content-length");
        need = header_end + 4 + std::stoul(head.substr(at + 15));
      }
      if (header_end != std::string::npos && buffer_.size() >= need) {
        std::string answer = buffer_.substr(header_end + 4, need - header_end - 4);
        buffer_.erase(0, need);
        return answer;
      }
      char chunk[16384];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) throw std::runtime_error("socket floor: connection ended");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    throw std::runtime_error("socket floor: answer too long");
  }

 private:
  int fd_ = -1;
  int port_;
  std::string path_, buffer_;
};

// The bare start-up: the same driver and session body, polled every 5 ms, no client library; phases in ms.
struct StartPhases {
  double ready = 0, session = 0, page = 0;
  double total() const { return ready + session + page; }
};

StartPhases floorStart(const std::string& driver, const std::vector<std::string>& args,
                       const std::vector<std::string>& excluded, const std::string& page) {
  StartPhases phases;
  const double t0 = bench::nowSeconds();
  const int port = freeLoopbackPort();
  // As ChromeSession starts it: as the helper account when root, in a private folder.
  const std::optional<Account> account = helperAccount();
  PrivateFolder folder("coursedl-browser-", account);
  ChildSetup setup{{"TMPDIR=" + folder.path()}, account};
  if (account) setup.environment.push_back("HOME=" + folder.path());
  ChildProcess process(driver, {"--port=" + std::to_string(port)}, setup);
  CurlFloor http(port);
  bool ready = false;
  for (int i = 0; i < 3000 && !ready; ++i) {  // up to 15 s
    const std::string status = http.call("GET", "/status");
    ready = !status.empty() && json::parse(status)["value"].value("ready", false);
    if (!ready) usleep(5000);
  }
  if (!ready) throw std::runtime_error("start-up floor: driver not ready");
  const double t1 = bench::nowSeconds();
  const json created = json::parse(http.call("POST", "/session", wire::newSessionBody(args, excluded).dump()));
  const std::string id = created["value"]["sessionId"].get<std::string>();
  const double t2 = bench::nowSeconds();
  http.call("POST", "/session/" + id + "/url", wire::navigateBody(page).dump());
  const double t3 = bench::nowSeconds();
  phases = {ms(t1 - t0), ms(t2 - t1), ms(t3 - t2)};
  http.call("DELETE", "/session/" + id);
  // Asked to shut down, the driver removes the profile it made before it exits; a signal would cut that short.
  http.call("GET", "/shutdown");
  for (int i = 0; i < 300 && process.running(); ++i) usleep(10000);  // up to 3 s
  process.stop(2000);
  return phases;
}

// A new order of n turns per round: a fixed rotation would always put the same client after the same other.
std::vector<std::size_t> shuffled(std::size_t n, std::mt19937& rng) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  return order;
}

// Each side once a round, in a new shuffled order every round; each side's results in round order.
std::vector<std::vector<double>> inTurns(const std::vector<std::function<double()>>& sides, int rounds,
                                         std::mt19937& rng) {
  std::vector<std::vector<double>> results(sides.size());
  for (int r = 0; r < rounds; ++r)
    for (const std::size_t who : shuffled(sides.size(), rng)) results[who].push_back(sides[who]());
  return results;
}

// a[i] / b[i]: the ratio within each round, whose median cancels load that drifts over the minutes.
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) out.push_back(a[i] / b[i]);
  return out;
}

double timed(const std::function<void()>& work) {
  const double t = bench::nowSeconds();
  work();
  return ms(bench::nowSeconds() - t);
}

std::string verdict(bool met) { return met ? "goal met" : "GOAL MISSED"; }

void printAll(const std::string& label, const std::vector<double>& values) {
  std::cout << "  all " << label << ":";
  for (double v : values) std::cout << " " << bench::fixed(v, 0);
  std::cout << "\n";
}

// What every benchmark uses: the driver and how a browser is started, the fixture page, the Selenium side,
// and one random source with a fixed seed, so every run shuffles in the same orders.
struct Shared {
  std::string driver;
  std::vector<std::string> args;
  std::vector<std::string> excluded;
  std::string page;
  Peer& peer;
  std::mt19937& rng;
};

// 4. Start-up: from nothing to a ready session with the page loaded, ours against Selenium and bare requests.
void benchStartup(const Shared& s, double node_ready_ms) {
  std::cout << "4. start-up to a ready session with the page loaded (median of " << kStartups
            << " each, interleaved)\n" << std::flush;
  auto oursStart = [&] {
    const double t = bench::nowSeconds();
    ChromeSession session(s.driver, s.args, s.excluded);
    session.navigate(s.page);
    return ms(bench::nowSeconds() - t);  // quitting is not part of it
  };
  auto seleniumStart = [&] { return s.peer.call({{"cmd", "startup"}, {"url", s.page}})["ms"].get<double>(); };
  std::vector<StartPhases> floor_phases;
  auto bareStart = [&] {
    floor_phases.push_back(floorStart(s.driver, s.args, s.excluded, s.page));
    return floor_phases.back().total();
  };
  // One untimed start each warms the disk cache.
  oursStart();
  seleniumStart();
  bareStart();
  floor_phases.clear();
  const auto times = inTurns({oursStart, seleniumStart, bareStart}, kStartups, s.rng);
  const std::vector<double>& ours = times[0];
  const std::vector<double>& selenium = times[1];
  const std::vector<double>& bare = times[2];

  const double os = bench::median(ours), ss = bench::median(selenium), bs = bench::median(bare);
  std::vector<double> ready, session, page;
  for (const auto& p : floor_phases) {
    ready.push_back(p.ready);
    session.push_back(p.session);
    page.push_back(p.page);
  }
  std::cout << "  ours " << bench::fixed(os, 0) << " ms   selenium " << bench::fixed(ss, 0) << " ms   bare requests "
            << bench::fixed(bs, 0) << " ms\n"
            << "  ratio ours/selenium " << bench::fixed(os / ss) << " (median of per-round ratios "
            << bench::fixed(bench::median(ratios(ours, selenium))) << "; no set goal, 1.00 is a tie)   ratio ours/bare "
            << bench::fixed(os / bs) << "\n"
            << "  bare phases: driver ready " << bench::fixed(bench::median(ready), 0) << " ms, new session (browser launch) "
            << bench::fixed(bench::median(session), 0) << " ms, first page " << bench::fixed(bench::median(page), 0)
            << " ms\n"
            << "  (node start + require of selenium-webdriver, not counted above: " << bench::fixed(node_ready_ms, 0)
            << " ms)\n";
  printAll("ours ms", ours);
  printAll("selenium ms", selenium);
  printAll("bare ms", bare);
  std::cout << std::flush;
}

// 3a. One script run: ours against the two floors on the same driver session, then against Selenium.
void benchScriptRun(const Shared& s, ChromeSession& session, CurlFloor& curl_floor, SocketFloor& socket_floor,
                    int rounds) {
  const std::string body = wire::executeBody(kScript).dump();  // the very body our client sends
  if (session.executeScript(kScript) != kEntries || json::parse(curl_floor.post(body))["value"] != kEntries ||
      json::parse(socket_floor.post(body))["value"] != kEntries ||
      s.peer.call({{"cmd", "script"}, {"n", 1}, {"script", kScript}})["value"] != kEntries)
    throw std::runtime_error("a client read a wrong list length");

  // Against the floors: one call each in a shuffled order, so each triple shares its moment.
  const std::vector<std::function<double()>> calls{[&] { return timed([&] { session.executeScript(kScript); }); },
                                                   [&] { return timed([&] { curl_floor.post(body); }); },
                                                   [&] { return timed([&] { socket_floor.post(body); }); }};
  for (int w = 0; w < kWarmup; ++w)
    for (const auto& c : calls) c();
  const auto triples = inTurns(calls, kTriplesPerRound * rounds, s.rng);
  const std::vector<double>& ours = triples[0];
  const std::vector<double>& curl = triples[1];
  const std::vector<double>& sock = triples[2];

  // Against Selenium: a different browser, so turns of several calls, the first untimed (it wakes that browser).
  const std::vector<std::function<void(std::vector<double>&)>> turns{
      [&](std::vector<double>& out) {
        for (int i = 0; i <= kPerTurn; ++i) {
          const double t = timed([&] { session.executeScript(kScript); });
          if (i > 0) out.push_back(t);
        }
      },
      [&](std::vector<double>& out) {
        const json answer = s.peer.call({{"cmd", "script"}, {"n", kPerTurn + 1}, {"script", kScript}});
        for (std::size_t i = 1; i < answer["ms"].size(); ++i) out.push_back(answer["ms"][i].get<double>());
      }};
  std::vector<double> warm;
  for (const auto& turn : turns) turn(warm);
  std::vector<std::vector<double>> in_turns(turns.size());
  for (int r = 0; r < rounds; ++r)
    for (const std::size_t who : shuffled(turns.size(), s.rng)) turns[who](in_turns[who]);

  const double mo = bench::median(ours), mc = bench::median(curl), mk = bench::median(sock);
  const double rc = bench::median(ratios(ours, curl)), rk = bench::median(ratios(ours, sock));
  const double mob = bench::median(in_turns[0]), me = bench::median(in_turns[1]);
  std::cout << "3a. one script run (" << kScript << ")\n"
            << "  " << ours.size() << " shuffled triples (ours, libcurl floor, socket floor), medians:\n"
            << "  ours (ChromeSession::executeScript) " << bench::fixed(mo, 3) << " ms\n"
            << "  floor, reused libcurl handle         " << bench::fixed(mc, 3) << " ms\n"
            << "  floor, raw kept-alive socket         " << bench::fixed(mk, 3) << " ms\n"
            << "  ratio ours/floor, of the medians: libcurl " << bench::fixed(mo / mc, 3) << ", raw socket "
            << bench::fixed(mo / mk, 3) << "\n"
            << "  ratio ours/floor, median of per-triple ratios (the verdict): libcurl " << bench::fixed(rc, 3)
            << " (goal <= 1.05: " << verdict(rc <= 1.05) << "), raw socket " << bench::fixed(rk, 3)
            << " (goal <= 1.05: " << verdict(rk <= 1.05) << ")\n"
            << "  " << rounds << " shuffled turns of " << kPerTurn << " calls each, ours against Selenium, medians:\n"
            << "  ours " << bench::fixed(mob, 3) << " ms   selenium-webdriver executeScript " << bench::fixed(me, 3)
            << " ms   ratio selenium/ours " << bench::fixed(me / mob, 2) << " (" << verdict(mob < me)
            << ": faster than Selenium)\n"
            << std::flush;
}

// 3b. The whole course read, counted at our Driver interface on every read. Against the floor: each of our
// 351 scripts is paired with the floor's request for the same script, and the floor's time is taken out of
// the read's; against Selenium: whole reads in turns.
void benchCourseRead(const Shared& s, ChromeSession& session, CurlFloor& curl_floor) {
  CountingDriver counting(session);
  auto oursRead = [&] {
    counting.scripts = counting.others = 0;
    counting.shadow_ms = 0;
    std::vector<VideoEntry> videos;
    const double t = timed([&] { videos = readAllEntries(counting, Quality::Sd, EpisodePrefix::Numbered); });
    if (counting.scripts != kExpectedScripts || counting.others != 0)
      throw std::runtime_error("readAllEntries sent " + std::to_string(counting.scripts) + " scripts and " +
                               std::to_string(counting.others) + " other commands, expected 351 and 0");
    if (videos.size() != kEntries || !videos[0].url || videos[0].srt.size() != 2 || videos[0].name != "[第1集]第1讲")
      throw std::runtime_error("readAllEntries read the course wrongly");
    return t - counting.shadow_ms;
  };
  // The untimed first read records the scripts and lets the browser compile each of them once.
  counting.record = true;
  oursRead();
  counting.record = false;
  std::vector<std::string> bodies;
  for (const auto& script : counting.recorded) bodies.push_back(wire::executeBody(script).dump());

  std::vector<double> paired_ours, paired_floor;
  counting.shadow = [&](long long i) {
    return timed([&] { curl_floor.post(bodies.at(static_cast<std::size_t>(i))); });
  };
  for (int r = 0; r < kWholeReads; ++r) {
    paired_ours.push_back(oursRead());
    paired_floor.push_back(counting.shadow_ms);
  }
  counting.shadow = nullptr;

  auto seleniumRead = [&] {
    return s.peer.call({{"cmd", "batch"}, {"scripts", counting.recorded}})["ms"].get<double>();
  };
  seleniumRead();  // Selenium's browser compiles them once too
  const auto reads = inTurns({oursRead, seleniumRead}, kWholeReads, s.rng);

  const double po = bench::median(paired_ours), pf = bench::median(paired_floor);
  const double pr = bench::median(ratios(paired_ours, paired_floor));
  const double mr = bench::median(reads[0]), ms_ = bench::median(reads[1]);
  std::cout << "3b. readAllEntries of a " << kEntries << "-entry course with 2 tracks each: " << kExpectedScripts
            << " script runs and no other command on each of " << 1 + 2 * kWholeReads << " reads (counted at the Driver interface)\n"
            << "  paired with the floor, median of " << kWholeReads << ": ours " << bench::fixed(po, 0)
            << " ms (" << bench::fixed(po / kExpectedScripts, 3) << " ms a script)   the same 351 bodies on the libcurl floor "
            << bench::fixed(pf, 0) << " ms   ratio " << bench::fixed(po / pf, 3) << " (median of per-read ratios "
            << bench::fixed(pr, 3) << ")\n"
            << "  in turns with Selenium, median of " << kWholeReads << ": ours " << bench::fixed(mr, 0) << " ms   selenium "
            << bench::fixed(ms_, 0) << " ms   ratio selenium/ours " << bench::fixed(ms_ / mr, 2) << "\n"
            << std::flush;
}

// 3b, on the wire: the same read through a driver that logs every command it receives. True when ChromeDriver
// saw exactly the expected scripts.
bool countOnTheWire(const Shared& s, const std::string& workdir) {
  const std::string log = workdir + "/chromedriver-commands.log";
  const std::string wrapper = workdir + "/logging-chromedriver";
  {
    std::ofstream w(wrapper);
    w << "#!/bin/sh\nexec '" << s.driver << "' --log-path='" << log << "' \"$@\"\n";
  }
  fs::permissions(wrapper, fs::perms::owner_all);
  {
    ChromeSession logged(wrapper, s.args, s.excluded);
    logged.navigate(s.page);
    readAllEntries(logged, Quality::Sd, EpisodePrefix::Numbered);
    logged.quit();
  }
  std::ifstream in(log);
  long long executes = 0, commands = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("] COMMAND ") == std::string::npos) continue;
    ++commands;
    if (line.find("] COMMAND ExecuteScript ") != std::string::npos) ++executes;
  }
  std::cout << "  on the wire (ChromeDriver's own command log): " << executes << " ExecuteScript of " << commands
            << " commands in all (session start and navigate included) ("
            << verdict(executes == kExpectedScripts) << ": exactly 351)\n"
            << std::flush;
  return executes == kExpectedScripts;
}

int run(const std::string& driver, const std::string& peer_js, const std::string& workdir, int rounds) {
  FixtureSite site;
  site.addCourse(makeCourse("bench", "基准课程", kEntries));
  const std::vector<std::string> args = browserArguments();
  std::mt19937 rng(20240);
  // Selenium starts its driver, and so its browser, as whoever runs the bench: as root that needs --no-sandbox.
  std::vector<std::string> peer_args = args;
  if (runningAsRoot() && std::find(args.begin(), args.end(), "--no-sandbox") == args.end())
    peer_args.push_back("--no-sandbox");
  Peer peer(peer_js, driver, json(peer_args));
  const json hello = peer.call({{"cmd", "hello"}});
  const Shared s{driver, args, {"enable-logging"}, site.videoPage("bench", 0), peer, rng};

  benchStartup(s, hello["readyMs"].get<double>());

  // 3. Page reading: our session, the two floors on its driver session, and Selenium, on one page each.
  ChromeSession session(driver, s.args, s.excluded);
  session.navigate(s.page);
  peer.call({{"cmd", "open"}, {"url", s.page}});
  const int port = driverPort(session.driverPid());
  CurlFloor curl_floor(port);
  const std::string path = "/session/" + curl_floor.onlySession() + "/execute/sync";
  curl_floor.target(path);
  SocketFloor socket_floor(port, path);
  benchScriptRun(s, session, curl_floor, socket_floor, rounds);
  benchCourseRead(s, session, curl_floor);
  peer.call({{"cmd", "close"}});
  session.quit();

  return countOnTheWire(s, workdir) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: page_bench DRIVER PEER_JS WORKDIR ROUNDS\n";
    return 2;
  }
  try {
    return run(argv[1], argv[2], argv[3], std::clamp(std::stoi(argv[4]), 1, 100));
  } catch (const std::exception& e) {
    std::cerr << "page_bench: " << e.what() << "\n";
    return 1;
  }
}
