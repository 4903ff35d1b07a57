// counting_proxy.h: a small HTTP forward proxy on 127.0.0.1 for the tests, which passes each
// request on to its server and keeps the addresses it was asked for.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Takes requests in absolute form ("GET http://host:port/path HTTP/1.1"), one per connection:
// each goes to its server with "Connection: close" and the answer comes back as sent. CONNECT
// (tunnels for https) is refused with 405. Listens on a free port; stops and joins on destruction.
class CountingProxy {
 public:
  CountingProxy();
  ~CountingProxy();
  CountingProxy(const CountingProxy&) = delete;
  CountingProxy& operator=(const CountingProxy&) = delete;

  int port() const { return port_; }
  std::string address() const;  // "http://127.0.0.1:<port>"
  // The absolute addresses asked for so far, in order.
  std::vector<std::string> requested() const;

 private:
  void acceptLoop();
  void serve(int client);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requested_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};
