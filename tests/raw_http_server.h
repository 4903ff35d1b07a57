// raw_http_server.h: a loopback test server that answers each request path with canned bytes,
// or with what a handler makes of the request: ranges, answers that change per request, stalls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_acceptor.h"

// What the server sends for one request. The head is sent as written, so it can
// break HTTP's rules (a wrong content-length, none at all, a redirect with a body).
struct RawResponse {
  std::string head;  // status line and header lines, ending in "\r\n\r\n"
  std::string body;
  // Send only this many body bytes, then close the connection.
  std::size_t cutAfter = static_cast<std::size_t>(-1);
  // Send only this many body bytes, then go silent with the connection open.
  std::size_t stallAfter = static_cast<std::size_t>(-1);
  // When pieceSize > 0 the body goes out in pieces of that size with pause before each.
  std::size_t pieceSize = 0;
  std::chrono::milliseconds pause{0};
  // Serve the connection's next request after this one (the head must not say "close").
  bool keepAlive = false;
};

// A head with the given status line tail ("200 OK") and header lines, each ending in "\r\n".
std::string rawHead(const std::string& status, const std::string& headerLines);

// The "Range" header of a request head ("bytes=10-"), or "".
std::string rangeOf(const std::string& requestHead);

// A server's proper answer for body to a request head: 206 with its Content-Range for a
// "bytes=a-" or "bytes=a-b" range, 416 with "bytes */size" past the end, else 200; all kept alive
// and saying "Accept-Ranges: bytes".
RawResponse rangedAnswer(const std::string& body, const std::string& requestHead);

// The same with the Last-Modified date a static file's server gives, so its ranges may be fetched
// over several connections (no split is made without a validator).
RawResponse datedAnswer(const std::string& body, const std::string& requestHead);
inline const std::string kServedDate = "Mon, 01 Dec 2025 10:00:00 GMT";

// Makes the response to the index-th request (0 first) for a path from its head.
using RawHandler = std::function<RawResponse(const std::string& requestHead, int index)>;

// Listens on 127.0.0.1 on a free port. Unknown paths get a 404 with no body.
// Stops and joins on destruction.
class RawHttpServer {
 public:
  explicit RawHttpServer(std::map<std::string, RawResponse> responses);
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  // Answers path through handler from now on.
  void handle(const std::string& path, RawHandler handler);

  int port() const { return acceptor_.port(); }
  std::string url(const std::string& path) const;
  // The request heads received so far, in order.
  std::vector<std::string> requests() const;
  // Body bytes sent over all requests.
  std::size_t bodyBytesSent() const { return body_bytes_; }
  // Body bytes sent for one path.
  std::size_t bodyBytesSentFor(const std::string& path) const;
  // Connections accepted in all, and the most open at one moment.
  int connectionsAccepted() const { return accepted_; }
  int mostOpenAtOnce() const { return most_open_; }
  int openNow() const { return open_; }
  // Answers being made or sent now (a handler counts its own), and the most at one moment: the
  // transfers a server that limits them would count.
  int answeringNow() const { return answering_; }
  int mostAnsweringAtOnce() const { return most_answering_; }

 private:
  void serve(int connection);
  bool answer(int connection, const std::string& head);

  std::map<std::string, RawResponse> responses_;
  std::map<std::string, RawHandler> handlers_;
  std::map<std::string, int> counts_;
  std::map<std::string, std::size_t> path_bytes_;
  std::atomic<std::size_t> body_bytes_{0};
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
  std::atomic<int> most_open_{0};
  std::atomic<int> answering_{0};
  std::atomic<int> most_answering_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  LoopbackAcceptor acceptor_;  // last: it ends before the members its threads use
};
