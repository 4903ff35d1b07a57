// download_bench.cpp: downloadFile against "curl -s -o" and aria2c on a loopback nginx: wall, CPU, peak
// memory, syscalls, connections opened.
//
//   download_bench fetch OUTDIR [-c N] URL...     each URL on its own thread with N connections (default 1)
//   download_bench pool OUTDIR WORKERS URL...     the URLs as jobs of a download phase with WORKERS workers
//   download_bench run BASE ROOT OUTDIR RUNS      the whole comparison; ROOT holds the files BASE serves
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <mutex>

#include "bench_util.h"
#include "download/file_download.h"
#include "download/one_file_download.h"
#include "download/report/line_reporter.h"
#include "download/transfer_loop.h"

namespace fs = std::filesystem;
using bench::RunCost;

namespace {

// Downloads addresses in the modes fetch and pool, and in the mode run compares those two with
// curl and aria2c. For the comparison the program starts itself again through Setup::self, so the
// rusage of a child covers the downloader alone and not the bookkeeping here. The measurements
// share one output folder: resetOutput empties it before a run, the command writes numbered files
// under a prefix of its own, and a check looks at them before the next reset. A failed download
// ends a child with a nonzero status, which makes bench::runTogether throw and stops the whole
// comparison.
constexpr int kParallel = 5;  // the program's default number of downloads at once

// The console's progress lines, as the program prints them.
DownloadReporter& lines() {
  // A static local is constructed once even when several threads arrive together, so the downloads
  // of a process share one reporter.
  static LineDownloadReporter reporter([](const std::string& line) { std::cout << line << "\n"; });
  return reporter;
}

// An empty text means the download at that index succeeded. The status returned becomes the exit
// code of the process.
int reportErrors(const std::vector<std::string>& errors) {
  int status = 0;
  for (const auto& e : errors)
    if (!e.empty()) {
      std::cerr << "download failed: " << e << "\n";
      status = 1;
    }
  return status;
}

// Each URL on its own thread, on a budget of its own with `connections` slots.
int fetch(const std::string& outdir, int connections, const std::vector<std::string>& urls) {
  std::vector<std::thread> workers;
  // Sized before the threads start. Each thread writes just its own element and the vector does
  // not grow, so no lock is needed.
  std::vector<std::string> errors(urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) {
    // i is captured by value because the loop changes it while the thread runs; the rest is
    // captured by reference and outlives the threads thanks to the join below.
    workers.emplace_back([&, i] {
      try {
        DownloadSettings settings;
        settings.connections = connections;
        TransferLoop loop(1, settings);
        // The index in the output name is what checkSizes uses to match a copy with its source, so
        // files must be passed in the same order to both.
        downloadFile(urls[i], outdir + "/", "file" + std::to_string(i) + ".bin", DownloadContext{loop, settings, lines()});
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  }
  for (auto& w : workers) w.join();
  return reportErrors(errors);
}

// The URLs as the download phase runs jobs: a pool of workers sharing one connection budget.
int pool(const std::string& outdir, int workers, const std::vector<std::string>& urls) {
  std::vector<std::string> errors(urls.size());
  DownloadSettings settings;
  // The connection budget equals the number of workers, however few the files are. One file with 5
  // workers therefore gets one thread but a budget of 5 connections, which cappedReport builds on.
  settings.connections = workers;
  TransferLoop loop(workers, settings);
  // More threads than files would have nothing to do, so the smaller number is taken.
  asio::thread_pool threads(static_cast<std::size_t>(std::min<std::size_t>(workers, urls.size())));
  for (std::size_t i = 0; i < urls.size(); ++i) {
    asio::post(threads, [&, i] {
      try {
        downloadFile(urls[i], outdir + "/", "file" + std::to_string(i) + ".bin", DownloadContext{loop, settings, lines()});
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  }
  // Waits until the posted jobs are done. They hold references to loop, settings and errors, so
  // this has to happen before the function reads errors or returns.
  threads.join();
  return reportErrors(errors);
}

// A TCP relay on loopback that waits `delay` before it connects each new client to the target,
// as a distant server makes every new connection cost a round trip; counts the connections.
class DelayProxy {
 public:
  // The address leaves the port at 0, so the system chooses a free one, and getsockname writes it
  // back into the same structure. The accepting thread starts last, when the listener is ready and
  // the members it uses exist.
  DelayProxy(int target_port, std::chrono::milliseconds delay) : target_port_(target_port), delay_(delay) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 128) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("proxy: cannot listen");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  // The order matters: the flag first, then the acceptor, after which no relay can be added, then
  // the relays, and last the listening socket, which nobody uses any more. The threads look at the
  // flag between short polls, so they need no other wake-up.
  ~DelayProxy() {
    stopping_ = true;
    acceptor_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& t : relays_) t.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  // Reads and zeroes in one step, so a connection accepted in between is counted either now or
  // next time, and not lost.
  int takeCount() { return accepted_.exchange(0); }

 private:
  // The time limit lets the caller return to its check of stopping_. A timeout and an error of
  // poll both count as not readable.
  static bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  void acceptLoop() {
    while (!stopping_) {
      if (!readable(listener_, 50)) continue;
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      ++accepted_;
      // The delay is left to the relay thread, so connections made together wait side by side:
      // five at once cost 20 ms and not 100. Finished threads stay in the list until the
      // destructor joins them.
      std::lock_guard<std::mutex> lock(mutex_);
      relays_.emplace_back([this, client] { relay(client); });
    }
  }
  void relay(int client) {
    // By now the system has completed the client's handshake, so the client notices the delay as a
    // late first answer and not as a slow connect.
    std::this_thread::sleep_for(delay_);
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(target_port_));
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      std::vector<char> buffer(256 * 1024);
      // Index 0 is the client and 1 the server, so 1 - k is always the opposite side and one loop
      // serves both directions.
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      bool open = true;
      while (open && !stopping_) {
        if (::poll(fds, 2, 100) <= 0) continue;
        for (int k = 0; k < 2 && open; ++k) {
          // Hang-ups and errors are let through to recv, which then returns 0 or less and ends the
          // relay. If they were skipped, poll would report them again at once and the loop would
          // spin.
          if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          ssize_t got = ::recv(fds[k].fd, buffer.data(), buffer.size(), 0);
          if (got <= 0) {
            open = false;
            break;
          }
          // send may accept just a part, so the loop continues from where it stopped. MSG_NOSIGNAL
          // turns a vanished receiver into an error return instead of a SIGPIPE that would kill
          // the whole benchmark.
          for (ssize_t sent = 0; sent < got;) {
            ssize_t n = ::send(fds[1 - k].fd, buffer.data() + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
            if (n <= 0) {
              open = false;
              break;
            }
            sent += n;
          }
        }
      }
    }
    ::close(server);
    ::close(client);
  }

  int target_port_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

// self is the program that the measured commands start again. base must end in a port after its
// last colon and name a server on this machine, since manySmallReport reads the port from it and
// relays to loopback.
struct Setup {
  std::string self, base, root, outdir;
  int runs = 3;
};

std::vector<std::string> oursCommand(const Setup& s, const std::vector<std::string>& files) {
  // The connection count must stay at index 4: the memory part of run() overwrites that element to
  // get 5 connections.
  std::vector<std::string> argv{s.self, "fetch", s.outdir, "-c", "1"};
  for (const auto& f : files) argv.push_back(s.base + "/" + f);
  return argv;
}

std::vector<std::vector<std::string>> curlCommands(const Setup& s, const std::vector<std::string>& files) {
  // One process per file, started together by runTogether. Their CPU times are added up there,
  // while the peak memory is that of the largest single process.
  std::vector<std::vector<std::string>> commands;
  for (std::size_t i = 0; i < files.size(); ++i)
    commands.push_back({"curl", "-s", "-o", s.outdir + "/curl" + std::to_string(i) + ".bin", s.base + "/" + files[i]});
  return commands;
}

// Empties the output folder and flushes what is left, so no run pays for the last one's writeback.
void resetOutput(const Setup& s) {
  // The folder must exist, which run() sees to. Logs and lists that have to survive are therefore
  // kept in its parent folder.
  for (const auto& entry : fs::directory_iterator(s.outdir)) fs::remove(entry.path());
  ::sync();
}

// Every output file must be as long as its source, so a short download cannot pass for a fast one.
void checkSizes(const Setup& s, const std::vector<std::string>& files, const std::string& prefix) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto out = fs::path(s.outdir) / (prefix + std::to_string(i) + ".bin");
    // Existence is tested first, because file_size would throw its own error for a missing file
    // before the message below could be made.
    if (!fs::exists(out) || fs::file_size(out) != fs::file_size(fs::path(s.root) / files[i]))
      throw std::runtime_error("wrong size: " + out.string());
  }
}

bool sameBytes(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  // Bounded by the file length: each pass consumes up to 1 MiB of both.
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    // At the end of a file read() delivers fewer bytes, so the counts are compared before the
    // contents, and only that many bytes are looked at. Files of different length differ here at
    // the latest.
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
  // Both streams must have stopped at the end of their file. If one could not be opened, the loop
  // never runs and eof() is false, so the answer is false. For a file of exactly 1 MiB, a second
  // pass that reads 0 bytes sets the flag.
  return fa.eof() && fb.eof();
}

// Index i of the vectors belongs to the same round, which is what pairedRatio relies on. rss is in
// KiB.
struct Series {
  std::vector<double> wall, cpu, rss;
  void add(const RunCost& c) {
    wall.push_back(c.wall);
    cpu.push_back(c.cpu);
    rss.push_back(static_cast<double>(c.max_rss_kib));
  }
};

std::string verdict(bool met) { return met ? "goal met" : "GOAL MISSED"; }

// Ours and curl on the same files, interleaved and alternating which goes first, runs times each.
std::pair<Series, Series> compare(const Setup& s, const std::vector<std::string>& files) {
  Series ours, curl;
  for (int round = 0; round < s.runs; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      // Round 0 runs ours and then curl, round 1 curl and then ours. Each side still runs once per
      // round, so the entries of the two series pair up by round.
      const bool oursNow = (round + turn) % 2 == 0;
      resetOutput(s);
      if (oursNow) {
        ours.add(bench::runTogether({oursCommand(s, files)}));
        // Checked after the run has been timed and before the next reset deletes the files.
        checkSizes(s, files, "file");
      } else {
        curl.add(bench::runTogether(curlCommands(s, files)));
        checkSizes(s, files, "curl");
      }
    }
  }
  resetOutput(s);
  return {ours, curl};
}

// Ratios of the two runs of each round: load that drifts over the minutes cancels within a round.
double pairedRatio(const std::vector<double>& ours, const std::vector<double>& curl) {
  std::vector<double> ratios;
  // If the second round runs on a machine half as fast, ours takes 2.2 s and then 4.4 s and curl 2
  // s and then 4 s; both ratios are still 1.1.
  for (std::size_t i = 0; i < ours.size() && i < curl.size(); ++i) ratios.push_back(ours[i] / curl[i]);
  return bench::median(ratios);
}

void report(const std::string& title, const Series& ours, const Series& curl) {
  const double ow = bench::median(ours.wall), cw = bench::median(curl.wall);
  const double oc = bench::median(ours.cpu), cc = bench::median(curl.cpu);
  // The verdicts compare these values unrounded, so a ratio of 1.104 is printed as 1.10 and still
  // misses a goal of 1.10.
  const double pw = pairedRatio(ours.wall, curl.wall), pc = pairedRatio(ours.cpu, curl.cpu);
  std::cout << title << " (" << ours.wall.size() << " runs each, interleaved; ratio of medians, then median of"
            << " per-round ratios, which the verdict uses)\n"
            << "  wall  ours " << bench::fixed(ow, 3) << " s   curl " << bench::fixed(cw, 3) << " s   ratio "
            << bench::fixed(ow / cw) << ", per round " << bench::fixed(pw) << "  (goal <= 1.10: " << verdict(pw <= 1.10)
            << ")\n"
            << "  cpu   ours " << bench::fixed(oc, 3) << " s   curl " << bench::fixed(cc, 3) << " s   ratio "
            << bench::fixed(oc / cc) << ", per round " << bench::fixed(pc) << "  (goal <= 1.50: " << verdict(pc <= 1.50)
            << ")\n";
  std::cout << "  all wall ours:";
  for (double v : ours.wall) std::cout << " " << bench::fixed(v, 3);
  std::cout << " | curl:";
  for (double v : curl.wall) std::cout << " " << bench::fixed(v, 3);
  std::cout << "\n  all cpu  ours:";
  for (double v : ours.cpu) std::cout << " " << bench::fixed(v, 3);
  std::cout << " | curl:";
  for (double v : curl.cpu) std::cout << " " << bench::fixed(v, 3);
  std::cout << "\n" << std::flush;
}

// The "calls" column of "strace -c" per syscall name.
std::map<std::string, long> straceCounts(const std::string& file) {
  std::map<std::string, long> counts;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    // The calls are the fourth word whether or not the errors column is filled, and the name is
    // the last one: in "12.50 0.001000 10 100 4 read" they are 100 and read. The row named total
    // is left out below, as it would double the sum.
    for (std::string x; words >> x;) w.push_back(x);
    // Rows: % time, seconds, usecs/call, calls, [errors], syscall; the header and rule lines fail the number test.
    if (w.size() < 5 || w.back() == "total" || w[3].find_first_not_of("0123456789") != std::string::npos) continue;
    counts[w.back()] += std::stol(w[3]);
  }
  return counts;
}

void syscallReport(const Setup& s, const std::string& file) {
  // The logs go beside the output folder, since resetOutput would delete them before they are
  // read.
  const std::string oursLog = s.outdir + "/../strace-ours.txt", curlLog = s.outdir + "/../strace-curl.txt";
  resetOutput(s);
  // -f is needed because fetch downloads on threads of their own, which strace would otherwise not
  // follow.
  std::vector<std::string> ours{"strace", "-f", "-c", "-o", oursLog};
  for (const auto& a : oursCommand(s, {file})) ours.push_back(a);
  bench::runTogether({ours});
  resetOutput(s);
  std::vector<std::string> curl{"strace", "-f", "-c", "-o", curlLog};
  const auto curlArgv = curlCommands(s, {file})[0];  // a named copy: the temporary vector dies before a loop body
  for (const auto& a : curlArgv) curl.push_back(a);
  bench::runTogether({curl});
  resetOutput(s);

  const double size = static_cast<double>(fs::file_size(fs::path(s.root) / file));
  std::cout << "Syscalls for one " << bench::fixed(size / (1 << 20), 0) << " MiB file (strace -c -f, run apart from timing)\n";
  for (const auto& [who, log] : {std::pair{"ours", oursLog}, std::pair{"curl", curlLog}}) {
    auto c = straceCounts(log);
    long total = 0;
    for (const auto& [name, n] : c) total += n;
    // Looking up a name that is not there adds it with 0, which changes no sum; total has been
    // taken by then.
    const long writes = c["write"] + c["pwrite64"] + c["writev"];
    const long reads = c["recvfrom"] + c["read"] + c["recvmsg"];
    // The average divides the file size by the number of write calls: 1 GiB in 4096 writes gives
    // 256 KiB each. With no writes it prints 0 instead of dividing by 0.
    std::cout << "  " << who << ": write/writev/pwrite " << writes << " (about "
              << bench::fixed(writes ? size / writes / 1024 : 0, 1) << " KiB each), recv/read " << reads
              << ", all syscalls " << total << "\n";
    std::cout << "        busiest:";
    // The count comes first in the pair, so sorting through reverse iterators puts the most
    // frequent call at the front.
    std::vector<std::pair<long, std::string>> top;
    for (const auto& [name, n] : c) top.emplace_back(n, name);
    std::sort(top.rbegin(), top.rend());
    for (std::size_t i = 0; i < top.size() && i < 6; ++i) std::cout << " " << top[i].second << "=" << top[i].first;
    std::cout << "\n";
  }
  std::cout << std::flush;
}

void checkSize(const std::string& file, std::uintmax_t size) {
  if (!fs::exists(file) || fs::file_size(file) != size) throw std::runtime_error("wrong size: " + file);
}

// 1c: one 64 MiB file from a server that caps each connection at 4 MiB/s.
void cappedReport(const Setup& s) {
  const std::string url = s.base + "/capped/big64.bin";
  const auto size = fs::file_size(fs::path(s.root) / "big64.bin");
  // pool with one address uses its worker count as the connection budget, so the first command may
  // split the file over 5 connections and the second has a single one.
  const std::vector<std::string> ours5{s.self, "pool", s.outdir, "5", url}, ours1{s.self, "pool", s.outdir, "1", url};
  const std::vector<std::string> aria{"aria2c", "-x5", "-s5", "-q", "--allow-overwrite=true", "-d", s.outdir,
                                      "-o", "aria0.bin", url};
  // aria2c splits no range below 2 x 20 MiB by default (3 connections for 64 MiB); -k1M lets it use all 5.
  std::vector<std::string> aria_k1 = aria;
  // Position 3 lies after the program name, -x5 and -s5, so the new option stands among the
  // others.
  aria_k1.insert(aria_k1.begin() + 3, "-k1M");
  resetOutput(s);
  // An untimed run whose bytes are compared in full, since pieces put together in the wrong order
  // would still have the right size. The timed runs below are checked by size alone.
  bench::runTogether({ours5});
  if (!sameBytes(s.outdir + "/file0.bin", s.root + "/big64.bin")) throw std::runtime_error("split download differs");
  const int runs = std::min(s.runs, 3);
  std::vector<double> w5, w1, wa, wk, r5a, r5k, r15;
  for (int round = 0; round < runs; ++round) {
    double t5 = 0, t1 = 0, ta = 0, tk = 0;
    for (int turn = 0; turn < 4; ++turn) {
      resetOutput(s);
      // Rotates the starting point: round 0 runs cases 0, 1, 2, 3 and round 1 runs 1, 2, 3, 0.
      // Each of the four commands runs once per round, so the four times are set when they are
      // stored.
      switch ((round + turn) % 4) {
        case 3:
          tk = bench::runTogether({aria_k1}).wall;
          checkSize(s.outdir + "/aria0.bin", size);
          break;
        case 0:
          t5 = bench::runTogether({ours5}).wall;
          // Both commands of ours write file0.bin and both of aria2c write aria0.bin, so this
          // check means something only because the folder was emptied at the start of the turn.
          checkSize(s.outdir + "/file0.bin", size);
          break;
        case 1:
          ta = bench::runTogether({aria}).wall;
          checkSize(s.outdir + "/aria0.bin", size);
          break;
        default:
          t1 = bench::runTogether({ours1}).wall;
          checkSize(s.outdir + "/file0.bin", size);
          break;
      }
    }
    w5.push_back(t5);
    w1.push_back(t1);
    wa.push_back(ta);
    wk.push_back(tk);
    r5a.push_back(t5 / ta);
    r5k.push_back(t5 / tk);
    // At 4 MiB/s one stream needs 64 / 4 = 16 s and five need 64 / 20 = 3.2 s, a ratio of 5 at
    // best. The goal of 4 leaves room for starting up and splitting.
    r15.push_back(t1 / t5);
  }
  std::cout << "1c. one 64 MiB file, 4 MiB/s per connection (nginx limit_rate), " << runs << " runs each, interleaved\n"
            << "  wall  ours, 5 workers " << bench::fixed(bench::median(w5), 3) << " s   aria2c -x5 -s5 "
            << bench::fixed(bench::median(wa), 3) << " s   ours, one stream " << bench::fixed(bench::median(w1), 3)
            << " s   aria2c -x5 -s5 -k1M " << bench::fixed(bench::median(wk), 3)
            << " s\n  ours / aria2c per round " << bench::fixed(bench::median(r5a)) << " (goal <= 1.10: "
            << verdict(bench::median(r5a) <= 1.10) << "), ours / aria2c -k1M " << bench::fixed(bench::median(r5k))
            << "   one stream / ours per round "
            << bench::fixed(bench::median(r15)) << " (goal >= 4: " << verdict(bench::median(r15) >= 4) << ")\n"
            << std::flush;
}

// 1d: 150 files of 10 KiB through a relay that makes every new connection cost 20 ms.
void manySmallReport(const Setup& s) {
  const int target = std::stoi(s.base.substr(s.base.rfind(':') + 1));
  DelayProxy proxy(target, std::chrono::milliseconds(20));
  const std::string base = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/small/";
  std::vector<std::string> ours{s.self, "pool", s.outdir, "5"};
  // Lies outside the output folder because resetOutput runs before each turn and would remove it;
  // it is deleted after the last round.
  const std::string list = s.outdir + "/../aria-list.txt";
  {
    // The block closes the list before aria2c reads it. Both sides get the same 150 addresses
    // through the relay.
    std::ofstream out(list);
    for (int i = 0; i < 150; ++i) {
      ours.push_back(base + "f" + std::to_string(i) + ".bin");
      out << base << "f" << i << ".bin\n  out=aria" << i << ".bin\n";
    }
  }
  const std::vector<std::string> aria{"aria2c", "-j5", "-q", "--allow-overwrite=true", "-d", s.outdir, "-i", list};
  const int runs = std::min(s.runs, 3);
  std::vector<double> wo, wa, ratio, co, ca;
  for (int round = 0; round < runs; ++round) {
    double to = 0, ta = 0;
    for (int turn = 0; turn < 2; ++turn) {
      resetOutput(s);
      // Discards connections counted since the last reading, so the next count belongs to the
      // coming run alone.
      proxy.takeCount();
      if ((round + turn) % 2 == 0) {
        to = bench::runTogether({ours}).wall;
        co.push_back(proxy.takeCount());
        // Checks that the 150 files have 10 * 1024 = 10240 bytes each, so skipped files cannot
        // pass for speed.
        for (int i = 0; i < 150; ++i) checkSize(s.outdir + "/file" + std::to_string(i) + ".bin", 10240);
      } else {
        ta = bench::runTogether({aria}).wall;
        ca.push_back(proxy.takeCount());
        for (int i = 0; i < 150; ++i) checkSize(s.outdir + "/aria" + std::to_string(i) + ".bin", 10240);
      }
    }
    wo.push_back(to);
    wa.push_back(ta);
    // to and ta are both set by now, because the two turns of a round cover both branches
    // whichever goes first.
    ratio.push_back(to / ta);
  }
  fs::remove(list);
  std::cout << "1d. 150 files of 10 KiB, 5 workers, 20 ms added to each new connection, " << runs << " runs each\n"
            << "  wall  ours " << bench::fixed(bench::median(wo), 3) << " s   aria2c -j5 "
            << bench::fixed(bench::median(wa), 3) << " s   ratio per round " << bench::fixed(bench::median(ratio))
            << " (goal <= 1.10: " << verdict(bench::median(ratio) <= 1.10) << ")\n"
            << "  connections opened: ours " << bench::fixed(bench::median(co), 0) << ", aria2c "
            << bench::fixed(bench::median(ca), 0) << "\n"
            << std::flush;
}

int run(const Setup& s) {
  fs::create_directories(s.outdir);
  const std::vector<std::string> big{"big.bin"};
  std::vector<std::string> parts, m100, g1, small;
  for (int i = 1; i <= kParallel; ++i) parts.push_back("part" + std::to_string(i) + ".bin");
  for (int i = 0; i < kParallel; ++i) {
    // The same source five times is enough, as the copies are named by index and do not collide.
    m100.push_back("m100.bin");
    g1.push_back("big.bin");
    small.push_back("small.bin");
  }

  // Correctness first (and warms the page cache of the source): the bytes must match.
  resetOutput(s);
  bench::runTogether({oursCommand(s, big)});
  if (!sameBytes(s.outdir + "/file0.bin", s.root + "/big.bin")) throw std::runtime_error("downloaded bytes differ");
  std::cout << "check: downloadFile copy of big.bin is byte-identical\n";
  // cat writes to /dev/null here; reading the files is the point. Without it, the first timed run
  // would pay for reading them from disk.
  for (const auto& f : parts) bench::runTogether({{"cat", s.root + "/" + f}}, false);  // page cache

  auto [oursA, curlA] = compare(s, big);
  report("1a. one 1 GiB file", oursA, curlA);
  auto [oursB, curlB] = compare(s, parts);
  report("1b. five 200 MiB files at once (5 threads in one process vs 5 curl processes)", oursB, curlB);

  const int memoryRuns = std::min(s.runs, 3);  // the peak hardly varies; three runs show that
  std::cout << "2. peak memory (max RSS) of the downloading process, 5 files at once, median of " << memoryRuns << "\n";
  std::vector<std::pair<std::string, std::vector<std::string>>> memoryCases{
      {"5 x 64 KiB (fixed cost)", small}, {"5 x 100 MiB", m100}, {"5 x 1 GiB", g1},
      {"5 x 100 MiB, 5 connections each", m100}};
  // Filled in the order of memoryCases. The verdict below uses positions 1, 2 and 3, so reordering
  // the cases would judge the wrong ones; position 0 is printed but not judged.
  std::vector<double> peaks;
  for (const auto& [label, files] : memoryCases) {
    Series series;
    for (int i = 0; i < memoryRuns; ++i) {
      resetOutput(s);
      std::vector<std::string> command = oursCommand(s, files);
      // The case is chosen by a part of its label, so changing that wording would quietly run it
      // with one connection.
      if (label.find("5 connections") != std::string::npos) command[4] = "5";
      series.add(bench::runTogether({command}));
      checkSizes(s, files, "file");
    }
    const double peak = bench::median(series.rss) / 1024;
    peaks.push_back(peak);
    std::cout << "  " << label << ": " << bench::fixed(peak, 1) << " MiB\n";
  }
  // Memory counts as flat when files about ten times as large raise the peak by less than 10
  // percent, for example from 20 MiB to below 22 MiB.
  std::cout << "  goal < 32 MiB: " << verdict(peaks[1] < 32 && peaks[2] < 32 && peaks[3] < 32) << "; 1 GiB / 100 MiB ratio "
            << bench::fixed(peaks[2] / peaks[1]) << " (flat: " << verdict(peaks[2] / peaks[1] < 1.10) << ")\n"
            << "  (one curl process for reference: " << bench::fixed(bench::median(curlA.rss) / 1024, 1)
            << " MiB for one 1 GiB file)\n"
            << std::flush;

  syscallReport(s, "big.bin");
  cappedReport(s);
  manySmallReport(s);
  resetOutput(s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fetch" && argc >= 3) {
      std::vector<std::string> urls(argv + 3, argv + argc);
      int connections = 1;
      // The option is recognised just in front of the addresses and needs its number beside it.
      // Both are then removed, so the rest of the list holds addresses alone.
      if (urls.size() >= 2 && urls[0] == "-c") {
        connections = std::stoi(urls[1]);
        urls.erase(urls.begin(), urls.begin() + 2);
      }
      return fetch(argv[2], connections, urls);
    }
    if (mode == "pool" && argc >= 4) return pool(argv[2], std::stoi(argv[3]), std::vector<std::string>(argv + 4, argv + argc));
    if (mode == "run" && argc == 6) {
      Setup s;
      // Resolved to a real path now, because the commands also run under strace, where
      // /proc/self/exe would name strace itself.
      s.self = fs::canonical("/proc/self/exe").string();
      s.base = argv[2];
      s.root = argv[3];
      s.outdir = argv[4];
      // At least one round, so the medians have a value, and at most 25: an argument of 0 becomes
      // 1 and 100 becomes 25.
      s.runs = std::clamp(std::stoi(argv[5]), 1, 25);
      return run(s);
    }
    std::cerr << "usage: download_bench fetch OUTDIR [-c N] URL... | download_bench pool OUTDIR WORKERS URL... |"
                 " download_bench run BASE ROOT OUTDIR RUNS\n";
    // 2 stands for a wrong call, while 1 is used for an exception and for failed downloads
    // reported by fetch or pool.
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "download_bench: " << e.what() << "\n";
    return 1;
  }
}
