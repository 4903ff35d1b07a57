// download_bench.cpp: downloadFile against "curl -s -o" on a loopback nginx: wall, CPU, peak memory, syscalls.
//
//   download_bench fetch OUTDIR URL...            downloads each URL on its own thread (the measured process)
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

#include "bench_util.h"
#include "downloader.h"

namespace fs = std::filesystem;
using bench::RunCost;

namespace {

constexpr int kParallel = 5;  // the program's default number of downloads at once

int fetch(const std::string& outdir, const std::vector<std::string>& urls) {
  std::vector<std::thread> workers;
  std::vector<std::string> errors(urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) {
    workers.emplace_back([&, i] {
      try {
        downloadFile(urls[i], outdir + "/", "file" + std::to_string(i) + ".bin");
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  }
  for (auto& w : workers) w.join();
  int status = 0;
  for (const auto& e : errors)
    if (!e.empty()) {
      std::cerr << "download failed: " << e << "\n";
      status = 1;
    }
  return status;
}

struct Setup {
  std::string self, base, root, outdir;
  int runs = 3;
};

std::vector<std::string> oursCommand(const Setup& s, const std::vector<std::string>& files) {
  std::vector<std::string> argv{s.self, "fetch", s.outdir};
  for (const auto& f : files) argv.push_back(s.base + "/" + f);
  return argv;
}

std::vector<std::vector<std::string>> curlCommands(const Setup& s, const std::vector<std::string>& files) {
  std::vector<std::vector<std::string>> commands;
  for (std::size_t i = 0; i < files.size(); ++i)
    commands.push_back({"curl", "-s", "-o", s.outdir + "/curl" + std::to_string(i) + ".bin", s.base + "/" + files[i]});
  return commands;
}

// Empties the output folder and flushes what is left, so no run pays for the last one's writeback.
void resetOutput(const Setup& s) {
  for (const auto& entry : fs::directory_iterator(s.outdir)) fs::remove(entry.path());
  ::sync();
}

// Every output file must be as long as its source, so a short download cannot pass for a fast one.
void checkSizes(const Setup& s, const std::vector<std::string>& files, const std::string& prefix) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto out = fs::path(s.outdir) / (prefix + std::to_string(i) + ".bin");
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
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
  return fa.eof() && fb.eof();
}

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
      const bool oursNow = (round + turn) % 2 == 0;
      resetOutput(s);
      if (oursNow) {
        ours.add(bench::runTogether({oursCommand(s, files)}));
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
  for (std::size_t i = 0; i < ours.size() && i < curl.size(); ++i) ratios.push_back(ours[i] / curl[i]);
  return bench::median(ratios);
}

void report(const std::string& title, const Series& ours, const Series& curl) {
  const double ow = bench::median(ours.wall), cw = bench::median(curl.wall);
  const double oc = bench::median(ours.cpu), cc = bench::median(curl.cpu);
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
    for (std::string x; words >> x;) w.push_back(x);
    // Rows: % time, seconds, usecs/call, calls, [errors], syscall; the header and rule lines fail the number test.
    if (w.size() < 5 || w.back() == "total" || w[3].find_first_not_of("0123456789") != std::string::npos) continue;
    counts[w.back()] += std::stol(w[3]);
  }
  return counts;
}

void syscallReport(const Setup& s, const std::string& file) {
  const std::string oursLog = s.outdir + "/../strace-ours.txt", curlLog = s.outdir + "/../strace-curl.txt";
  resetOutput(s);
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
    const long writes = c["write"] + c["pwrite64"] + c["writev"];
    const long reads = c["recvfrom"] + c["read"] + c["recvmsg"];
    std::cout << "  " << who << ": write/writev/pwrite " << writes << " (about "
              << bench::fixed(writes ? size / writes / 1024 : 0, 1) << " KiB each), recv/read " << reads
              << ", all syscalls " << total << "\n";
    std::cout << "        busiest:";
    std::vector<std::pair<long, std::string>> top;
    for (const auto& [name, n] : c) top.emplace_back(n, name);
    std::sort(top.rbegin(), top.rend());
    for (std::size_t i = 0; i < top.size() && i < 6; ++i) std::cout << " " << top[i].second << "=" << top[i].first;
    std::cout << "\n";
  }
  std::cout << std::flush;
}

int run(const Setup& s) {
  fs::create_directories(s.outdir);
  const std::vector<std::string> big{"big.bin"};
  std::vector<std::string> parts, m100, g1, small;
  for (int i = 1; i <= kParallel; ++i) parts.push_back("part" + std::to_string(i) + ".bin");
  for (int i = 0; i < kParallel; ++i) {
    m100.push_back("m100.bin");
    g1.push_back("big.bin");
    small.push_back("small.bin");
  }

  // Correctness first (and warms the page cache of the source): the bytes must match.
  resetOutput(s);
  bench::runTogether({oursCommand(s, big)});
  if (!sameBytes(s.outdir + "/file0.bin", s.root + "/big.bin")) throw std::runtime_error("downloaded bytes differ");
  std::cout << "check: downloadFile copy of big.bin is byte-identical\n";
  for (const auto& f : parts) bench::runTogether({{"cat", s.root + "/" + f}}, false);  // page cache

  auto [oursA, curlA] = compare(s, big);
  report("1a. one 1 GiB file", oursA, curlA);
  auto [oursB, curlB] = compare(s, parts);
  report("1b. five 200 MiB files at once (5 threads in one process vs 5 curl processes)", oursB, curlB);

  const int memoryRuns = std::min(s.runs, 3);  // the peak hardly varies; three runs show that
  std::cout << "2. peak memory (max RSS) of the downloading process, 5 files at once, median of " << memoryRuns << "\n";
  std::vector<std::pair<std::string, std::vector<std::string>>> memoryCases{
      {"5 x 64 KiB (fixed cost)", small}, {"5 x 100 MiB", m100}, {"5 x 1 GiB", g1}};
  std::vector<double> peaks;
  for (const auto& [label, files] : memoryCases) {
    Series series;
    for (int i = 0; i < memoryRuns; ++i) {
      resetOutput(s);
      series.add(bench::runTogether({oursCommand(s, files)}));
      checkSizes(s, files, "file");
    }
    const double peak = bench::median(series.rss) / 1024;
    peaks.push_back(peak);
    std::cout << "  " << label << ": " << bench::fixed(peak, 1) << " MiB\n";
  }
  std::cout << "  goal < 32 MiB: " << verdict(peaks[1] < 32 && peaks[2] < 32) << "; 1 GiB / 100 MiB ratio "
            << bench::fixed(peaks[2] / peaks[1]) << " (flat: " << verdict(peaks[2] / peaks[1] < 1.10) << ")\n"
            << "  (one curl process for reference: " << bench::fixed(bench::median(curlA.rss) / 1024, 1)
            << " MiB for one 1 GiB file)\n"
            << std::flush;

  syscallReport(s, "big.bin");
  resetOutput(s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fetch" && argc >= 3) return fetch(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (mode == "run" && argc == 6) {
      Setup s;
      s.self = fs::canonical("/proc/self/exe").string();
      s.base = argv[2];
      s.root = argv[3];
      s.outdir = argv[4];
      s.runs = std::clamp(std::stoi(argv[5]), 1, 25);
      return run(s);
    }
    std::cerr << "usage: download_bench fetch OUTDIR URL... | download_bench run BASE ROOT OUTDIR RUNS\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "download_bench: " << e.what() << "\n";
    return 1;
  }
}
