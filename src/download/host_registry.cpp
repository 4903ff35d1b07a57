// host_registry.cpp: the hosts' counts and their controllers' decisions.
#include "download/host_registry.h"

#include "common/url.h"

std::string mediaHostOf(const std::string& url) { return hostAndPort(url); }

int HostRegistry::allowedNow(MediaHost& host) {
  host.allowed = host.controller.allowed(host.files);
  return host.allowed;
}

MediaHost& HostRegistry::visit(const std::string& url) {
  auto& slot = hosts_[mediaHostOf(url)];
  if (!slot) slot = std::make_unique<MediaHost>(per_host_);
  MediaHost& host = *slot;
  ++host.files;
  // The server may count transfers: a helper over the allowance ends before this file's first request.
  if (!roomFor(host)) host.evict = host.files + host.helpers - host.allowed;
  return host;
}

bool HostRegistry::roomFor(MediaHost& host) {
  const bool room = host.helpers == 0 || host.files + host.helpers <= allowedNow(host);
  if (room) host.evict = 0;
  return room;
}

void HostRegistry::leave(MediaHost& host) { --host.files; }

bool HostRegistry::tryHelper(MediaHost& host, double now) {
  const int open = host.files + host.helpers;
  host.allowed = host.controller.observe(now, host.bytes, open, host.files).connections;
  if (now < host.controller.quietUntil() || open >= host.allowed || helpers_ >= most_helpers_) return false;
  ++host.helpers;
  ++helpers_;
  return true;
}

void HostRegistry::helperGone(MediaHost& host, bool refused) {
  --host.helpers;
  --helpers_;
  if (refused) --host.turned_away;
}

bool HostRegistry::helperShouldLeave(MediaHost& host) {
  if (host.evict > 0) {
    --host.evict;
    return true;
  }
  return host.files + host.helpers > allowedNow(host);
}

void HostRegistry::refused(MediaHost& host, double now, double retry_after, bool first_of_helper) {
  if (first_of_helper) ++host.turned_away;
  // Several new ones may be refused at once: what worked is the rest of them.
  const int others = host.files + host.helpers - host.turned_away;
  host.allowed = host.controller.refused(now, others, retry_after).connections;
}
