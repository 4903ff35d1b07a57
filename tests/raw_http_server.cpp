// raw_http_server.cpp: the canned-bytes loopback server on POSIX sockets.
#include "raw_http_server.h"

#include <algorithm>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kPollMs = 50;  // how often a waiting thread looks at the stop flag
constexpr std::size_t kMaxConnections = 64;
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr auto kHeadTimeout = std::chrono::seconds(5);

bool waitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, kPollMs) > 0;
}

}  // namespace

std::string rawHead(const std::string& status, const std::string& headerLines) {
  return "HTTP/1.1 " + status + "\r\n" + headerLines + "Connection: close\r\n\r\n";
}

RawHttpServer::RawHttpServer(std::map<std::string, RawResponse> responses)
    : responses_(std::move(responses)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) throw std::runtime_error("RawHttpServer: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // the system picks a free port
  socklen_t size = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(listener_);
    throw std::runtime_error("RawHttpServer: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

RawHttpServer::~RawHttpServer() {
  stopping_ = true;
  acceptor_.join();
  // No more connection threads start once the acceptor has ended.
  for (auto& connection : connections_) connection.join();
  ::close(listener_);
}

std::string RawHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void RawHttpServer::acceptLoop() {
  while (!stopping_ && connections_.size() < kMaxConnections) {
    if (!waitReadable(listener_)) continue;
    int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) continue;
    connections_.emplace_back([this, connection] {
      serve(connection);
      ::close(connection);
    });
  }
}

void RawHttpServer::serve(int connection) {
  std::string head;
  auto deadline = std::chrono::steady_clock::now() + kHeadTimeout;
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (stopping_ || head.size() > kMaxHeadBytes || std::chrono::steady_clock::now() > deadline)
      return;
    if (!waitReadable(connection)) continue;
    char buffer[4096];
    ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(head);
  }

  // "GET /path HTTP/1.1": the path is between the first two spaces.
  std::size_t start = head.find(' ') + 1;
  std::string path = head.substr(start, head.find(' ', start) - start);
  auto found = responses_.find(path);
  RawResponse response = found != responses_.end()
                             ? found->second
                             : RawResponse{rawHead("404 Not Found", "Content-Length: 0\r\n"), ""};

  auto sendAll = [&](const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t sent = ::send(connection, data, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  };
  if (!sendAll(response.head.data(), response.head.size())) return;

  std::size_t total = std::min(response.cutAfter, response.body.size());
  std::size_t step = response.pieceSize > 0 ? response.pieceSize : std::max<std::size_t>(total, 1);
  for (std::size_t offset = 0; offset < total && !stopping_; offset += step) {
    if (response.pieceSize > 0) {
      // Sleep in short steps so that destruction is never held up for long.
      auto wake = std::chrono::steady_clock::now() + response.pause;
      while (!stopping_ && std::chrono::steady_clock::now() < wake)
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
            response.pause, std::chrono::milliseconds(kPollMs)));
    }
    if (!sendAll(response.body.data() + offset, std::min(step, total - offset))) return;
  }
}
