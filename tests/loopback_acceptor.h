// loopback_acceptor.h: the listening half of the socket-level test servers: a port on 127.0.0.1
// and a thread per connection, stopped and joined on destruction.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <list>
#include <memory>
#include <thread>
#include <vector>

// Whether fd has bytes (or a connection) to take within a short poll; waiting threads call it in a
// loop that also looks at the stop flag.
bool waitReadable(int fd);

// Listens on a free port of 127.0.0.1 (who names the server in a failure) and runs serve on a
// thread of its own for each of at most max_connections connections at once, closing the connection
// after it. Declare it as its owner's last member: its destructor sets stopping() and joins every
// thread while the owner's other members still exist.
class LoopbackAcceptor {
 public:
  LoopbackAcceptor(const std::string& who, std::size_t max_connections, std::function<void(int)> serve);
  ~LoopbackAcceptor();
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  int port() const { return port_; }
  // Set once the owner is going: a serving thread ends its connection.
  bool stopping() const { return stopping_; }

 private:
  void acceptLoop();

  std::size_t max_connections_;
  std::function<void(int)> serve_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  // Each connection's thread and whether it has ended; ended ones are joined as new ones come.
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::list<Connection> connections_;
  std::thread acceptor_;
};
