// loopback_acceptor.cpp: the test servers' listener and connection threads on POSIX sockets.
#include "loopback_acceptor.h"

#include <chrono>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kPollMs = 50;  // how often a waiting thread looks at the stop flag

}  // namespace

bool waitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, kPollMs) > 0;
}

LoopbackAcceptor::LoopbackAcceptor(const std::string& who, std::size_t max_connections,
                                   std::function<void(int)> serve)
    : max_connections_(max_connections), serve_(std::move(serve)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error(who + ": socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // the system picks a free port
  socklen_t size = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(listener_);
    throw std::runtime_error(who + ": cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackAcceptor::~LoopbackAcceptor() {
  stopping_ = true;
  acceptor_.join();
  // No more connection threads start once the acceptor has ended.
  for (auto& connection : connections_) connection.thread.join();
  ::close(listener_);
}

void LoopbackAcceptor::acceptLoop() {
  while (!stopping_) {
    // A long run opens many connections in turn: the ended ones' threads are joined as it goes.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (*it->ended) {
        it->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    if (connections_.size() >= max_connections_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      continue;
    }
    if (!waitReadable(listener_)) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    connections_.push_back({std::thread([this, connection, ended] {
                              serve_(connection);
                              ::close(connection);
                              *ended = true;
                            }),
                            ended});
  }
}
