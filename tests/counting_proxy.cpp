// counting_proxy.cpp: the test proxy on POSIX sockets: the request's head rewritten for its
// server, the answer relayed until the server closes.
#include "counting_proxy.h"

#include <chrono>
#include <stdexcept>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>


namespace {

constexpr std::size_t kMaxConnections = 1024;
// Tested before each read of up to 4096 bytes, so the text held may pass it by less than one read.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr auto kConnectionLimit = std::chrono::seconds(120);  // no test request takes this long

// One send may take only part of the bytes, so it repeats from where the last stopped.
// MSG_NOSIGNAL makes a closed peer a failed send; otherwise SIGPIPE could end the whole test
// program.
bool sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// A connection to host:port, or -1.
int connectTo(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Tries each address in turn, IPv4 or IPv6, and stops at the first that connects. A failed
  // socket is closed and fd set back to -1, which keeps the loop going and is the result if none
  // connects.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// Header names ignore case. The cast matters because tolower is undefined for negative char
// values.
bool startsWithNoCase(const std::string& line, const std::string& prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

// The login is compared with the header's whole value, so it includes the scheme word; an empty
// one turns the check off.
CountingProxy::CountingProxy(std::string login)
    : login_(std::move(login)), acceptor_("CountingProxy", kMaxConnections, [this](int client) { serve(client); }) {}

std::string CountingProxy::address() const { return "http://127.0.0.1:" + std::to_string(port()); }

// Returns a copy made under the lock, since serve appends to the same list while a test may be
// reading.
std::vector<std::string> CountingProxy::requested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requested_;
}

std::vector<std::string> CountingProxy::refused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

// Handles one request per connection: reads the head, refuses or records it, then relays the
// answer. It closes only the socket it opens to the server; the client's is left to the caller.
void CountingProxy::serve(int client) {
  const auto deadline = std::chrono::steady_clock::now() + kConnectionLimit;
  const auto going = [&] { return !acceptor_.stopping() && std::chrono::steady_clock::now() < deadline; };
  std::string pending;
  // The head may come in several pieces, and the last read may also bring bytes of the body, which
  // stay in pending until they are forwarded.
  while (pending.find("\r\n\r\n") == std::string::npos) {
    if (!going() || pending.size() > kMaxHeadBytes) return;
    if (!waitReadable(client)) continue;
    char buffer[4096];
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  // "METHOD http://host:port/path HTTP/1.1", then the header lines.
  const std::size_t line_end = pending.find("\r\n");
  const std::string line = pending.substr(0, line_end);
  const std::size_t space1 = line.find(' '), space2 = line.rfind(' ');
  const std::string method = line.substr(0, space1), target = line.substr(space1 + 1, space2 - space1 - 1);
  const std::string scheme = "http://";
  if (method == "CONNECT" || target.rfind(scheme, 0) != 0) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      refused_.push_back(method + " " + target);
    }
    sendAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const std::size_t head_end = pending.find("\r\n\r\n");
  // Taking two bytes past head_end keeps the last header's line end, so the login matches in that
  // place too. A request stopped here appears in neither list.
  if (!login_.empty() && pending.substr(0, head_end + 2).find("\r\nProxy-Authorization: " + login_ + "\r\n") == std::string::npos) {
    sendAll(client, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                    "Content-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_.push_back(target);
  }
  const std::size_t path_start = target.find('/', scheme.size());
  const std::string host_port = target.substr(scheme.size(), path_start - scheme.size());
  const std::string path = path_start == std::string::npos ? "/" : target.substr(path_start);
  const std::size_t colon = host_port.rfind(':');
  const std::string host = colon == std::string::npos ? host_port : host_port.substr(0, colon);
  const std::string port = colon == std::string::npos ? "80" : host_port.substr(colon + 1);

  // The head for the server: the path alone, and one request per connection; the login is the proxy's.
  std::string head = method + " " + path + line.substr(space2) + "\r\n";
  std::size_t start = line_end + 2;
  // The last header's line end is at head_end itself, so start then moves past it and the loop
  // stops; a head without headers skips the loop.
  while (start < head_end) {
    const std::size_t end = pending.find("\r\n", start);
    const std::string header = pending.substr(start, end - start);
    // The client's wish to keep the connection open must not reach the server: the relay below
    // reads no lengths and knows the answer is over only when the server closes.
    if (!startsWithNoCase(header, "connection:") && !startsWithNoCase(header, "proxy-connection:") &&
        !startsWithNoCase(header, "keep-alive:") && !startsWithNoCase(header, "proxy-authorization:"))
      head += header + "\r\n";
    start = end + 2;
  }
  head += "Connection: close\r\n\r\n";

  const int server = connectTo(host, port);
  // The target is already in requested_ by now, so that list counts requests whose server could
  // not be reached.
  if (server < 0) {
    sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (sendAll(server, head + pending.substr(head_end + 4))) {
    // Ends when the server closes, the client stops taking bytes, the acceptor stops or the
    // deadline passes; each way leads to the close below.
    while (going()) {
      if (!waitReadable(server)) continue;
      char buffer[64 * 1024];
      const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
      if (got <= 0 || !sendAll(client, std::string(buffer, static_cast<std::size_t>(got)))) break;
    }
  }
  ::close(server);
}
