// host_registry.h: the media hosts of a run, each with its connections in use and its controller:
// how many helpers a host may have beside its files' own connections (on the loop's thread alone).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "download/connection_controller.h"

// "host:port" of an address, the key its connections are counted under; the address itself when
// it cannot be read.
std::string mediaHostOf(const std::string& url);

// One host's connections in use and what it sent.
struct MediaHost {
  explicit MediaHost(int fixed) : controller(fixed) {}
  ConnectionController controller;
  int files = 0;        // files in flight, each on its own connection
  int helpers = 0;      // connections beyond them
  int allowed = 1;      // the controller's last word
  int evict = 0;        // helpers asked to leave so a file's own connection fits
  int turned_away = 0;  // helpers refused and not yet gone: no longer among those that work
  std::uint64_t bytes = 0;
};

class HostRegistry {
 public:
  // connections_per_host: --connections, 0 to adapt; most_helpers: over every host at once.
  HostRegistry(int connections_per_host, int most_helpers)
      : per_host_(connections_per_host), most_helpers_(most_helpers) {}

  // A file begins on the host of url: it always has its own connection. True when it may send
  // its first request now; false while helpers over the host's allowance are asked to leave.
  MediaHost& visit(const std::string& url);
  bool roomFor(MediaHost& host);  // a new file's own connection fits the host's allowance
  void leave(MediaHost& host);
  // A helper for a file on host when the host's allowance has room; the controller hears its rate first.
  bool tryHelper(MediaHost& host, double now);
  void helperGone(MediaHost& host, bool refused);
  // Files under the split size are split too: the host gains from more connections, or may.
  bool worthSplitting(const MediaHost& host) const { return host.controller.worthSplitting(); }
  // A helper should leave: the host has more than it may, or a file's own connection waits.
  bool helperShouldLeave(MediaHost& host);
  // A helper's new connection was refused (retry_after: seconds, 0 when none was given); counted once per helper.
  void refused(MediaHost& host, double now, double retry_after, bool first_of_helper);

 private:
  int allowedNow(MediaHost& host);

  const int per_host_;
  const int most_helpers_;
  int helpers_ = 0;
  std::map<std::string, std::unique_ptr<MediaHost>> hosts_;
};
