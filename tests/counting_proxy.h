// counting_proxy.h: a small HTTP forward proxy on 127.0.0.1 for the tests, which passes each
// request on to its server and keeps the addresses it was asked for.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "loopback_acceptor.h"

// Takes requests in absolute form ("GET http://host:port/path HTTP/1.1"), one per connection:
// each goes to its server with "Connection: close" and the answer comes back as sent. CONNECT
// (tunnels for https) is refused with 405. Listens on a free port; stops and joins on destruction.
// With login (the Proxy-Authorization value it wants, "Basic ..."), a request without it is
// answered 407, as a proxy that wants a login answers, and not counted.
class CountingProxy {
 public:
  explicit CountingProxy(std::string login = "");
  CountingProxy(const CountingProxy&) = delete;
  CountingProxy& operator=(const CountingProxy&) = delete;

  int port() const { return acceptor_.port(); }
  std::string address() const;  // "http://127.0.0.1:<port>"
  // The absolute addresses asked for so far, in order.
  std::vector<std::string> requested() const;
  // The requests it refused (a tunnel, a target not in absolute form), each "METHOD target".
  std::vector<std::string> refused() const;

 private:
  void serve(int client);

  const std::string login_;
  mutable std::mutex mutex_;
  std::vector<std::string> requested_;
  std::vector<std::string> refused_;
  LoopbackAcceptor acceptor_;  // last: it ends before the members its threads use
};
