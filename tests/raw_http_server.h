// raw_http_server.h: a loopback test server that answers each request path with canned bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the server sends for one path. The head is sent as written, so it can
// break HTTP's rules (a wrong content-length, none at all, a redirect with a body).
struct RawResponse {
  std::string head;  // status line and header lines, ending in "\r\n\r\n"
  std::string body;
  // Send only this many body bytes, then close the connection.
  std::size_t cutAfter = static_cast<std::size_t>(-1);
  // When pieceSize > 0 the body goes out in pieces of that size with pause before each.
  std::size_t pieceSize = 0;
  std::chrono::milliseconds pause{0};
};

// A head with the given status line tail ("200 OK") and header lines, each ending in "\r\n".
std::string rawHead(const std::string& status, const std::string& headerLines);

// Listens on 127.0.0.1 on a free port; each connection gets one response, then
// is closed. Unknown paths get a 404 with no body. Stops and joins on destruction.
class RawHttpServer {
 public:
  explicit RawHttpServer(std::map<std::string, RawResponse> responses);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // The request heads received so far, in order.
  std::vector<std::string> requests() const;

 private:
  void acceptLoop();
  void serve(int connection);

  std::map<std::string, RawResponse> responses_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};
