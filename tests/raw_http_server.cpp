// raw_http_server.cpp: the canned-bytes loopback server on POSIX sockets.
#include "raw_http_server.h"

#include <algorithm>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>


namespace {

constexpr int kPollMs = 50;  // how often a waiting thread looks at the stop flag
constexpr std::size_t kMaxConnections = 256;
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Time allowed for one whole head. It starts anew for each request, so it also limits how long a
// kept-alive connection may sit idle.
constexpr auto kHeadTimeout = std::chrono::seconds(5);

std::string lower(std::string text) {
  // The cast matters because tolower is undefined for negative values other than EOF, which a
  // plain char can hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string rawHead(const std::string& status, const std::string& headerLines) {
  return "HTTP/1.1 " + status + "\r\n" + headerLines + "Connection: close\r\n\r\n";
}

std::string rangeOf(const std::string& requestHead) {
  // Header names match in any case, but the value is cut from the original text. Lowering keeps
  // the length, so positions found in one string hold in the other.
  const std::string head = lower(requestHead);
  // The leading line break makes the name start a line, so "If-Range:" doesn't match. The 8 added
  // below is the length of this search text.
  std::size_t at = head.find("\r\nrange:");
  if (at == std::string::npos) return "";
  at += 8;
  std::size_t end = head.find("\r\n", at);
  std::string value = requestHead.substr(at, end - at);
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

RawResponse datedAnswer(const std::string& body, const std::string& requestHead) {
  RawResponse r = rangedAnswer(body, requestHead);
  // The head ends in two line breaks, so two characters before its end is where the blank line
  // starts, and the date becomes the last header.
  r.head.insert(r.head.size() - 2, "Last-Modified: " + kServedDate + "\r\n");
  return r;
}

RawResponse rangedAnswer(const std::string& body, const std::string& requestHead) {
  const std::string size = std::to_string(body.size());
  auto head = [](const std::string& status, const std::string& lines) {
    return "HTTP/1.1 " + status + "\r\nAccept-Ranges: bytes\r\n" + lines + "\r\n";
  };
  const std::string range = rangeOf(requestHead);
  RawResponse response;
  response.keepAlive = true;
  // No range, or one in another unit, gets the whole body.
  if (range.rfind("bytes=", 0) != 0) {
    response.head = head("200 OK", "Content-Length: " + size + "\r\n");
    response.body = body;
    return response;
  }
  const std::size_t dash = range.find('-');
  const std::size_t first = std::stoull(range.substr(6, dash - 6));
  // An open range runs to the last byte, and a given end is clamped to it: for 100 bytes,
  // "bytes=90-200" sends 90-99, ten bytes. The empty body is handled apart because size() - 1
  // would wrap; any first position then gives 416.
  std::size_t last = body.empty() ? 0 : body.size() - 1;
  if (dash + 1 < range.size()) last = std::min<std::size_t>(last, std::stoull(range.substr(dash + 1)));
  if (first >= body.size()) {
    response.head = head("416 Range Not Satisfiable", "Content-Range: bytes */" + size + "\r\nContent-Length: 0\r\n");
    return response;
  }
  response.body = body.substr(first, last - first + 1);
  response.head = head("206 Partial Content", "Content-Range: bytes " + std::to_string(first) + "-" +
                                                 std::to_string(last) + "/" + size +
                                                 "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\n");
  return response;
}

RawHttpServer::RawHttpServer(std::map<std::string, RawResponse> responses)
    : responses_(std::move(responses)),
      acceptor_("RawHttpServer", kMaxConnections, [this](int connection) {
        ++accepted_;
        const int now = ++open_;
        // Raises the maximum without a lock. When another thread changes it first, the failed
        // exchange reloads most, and the loop ends once the stored value is at least now.
        for (int most = most_open_; now > most && !most_open_.compare_exchange_weak(most, now);) {
        }
        serve(connection);
        --open_;
      }) {}

void RawHttpServer::handle(const std::string& path, RawHandler handler) {
  // Connection threads look handlers up under the same mutex, so one can be added or replaced
  // while the server runs.
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[path] = std::move(handler);
}

std::string RawHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<std::string> RawHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void RawHttpServer::serve(int connection) {
  // Outlives the single request: bytes received beyond one head stay here as the start of the
  // next.
  std::string pending;
  for (;;) {
    auto deadline = std::chrono::steady_clock::now() + kHeadTimeout;
    while (pending.find("\r\n\r\n") == std::string::npos) {
      if (acceptor_.stopping() || pending.size() > kMaxHeadBytes || std::chrono::steady_clock::now() > deadline) return;
      // Going round again on false lets the stop flag and the deadline be checked while the client
      // is silent.
      if (!waitReadable(connection)) continue;
      char buffer[4096];
      ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t end = pending.find("\r\n\r\n") + 4;
    const std::string head = pending.substr(0, end);
    pending.erase(0, end);
    if (!answer(connection, head)) return;
  }
}

std::size_t RawHttpServer::bodyBytesSentFor(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = path_bytes_.find(path);
  return found == path_bytes_.end() ? 0 : found->second;
}

// Returns true only if the connection may carry another request; serve ends at the first false.
bool RawHttpServer::answer(int connection, const std::string& head) {
  // "GET /path HTTP/1.1": the path is between the first two spaces.
  std::size_t start = head.find(' ') + 1;
  std::string path = head.substr(start, head.find(' ', start) - start);
  RawResponse response{rawHead("404 Not Found", "Content-Length: 0\r\n"), ""};
  const int answering = ++answering_;
  for (int most = most_answering_; answering > most && !most_answering_.compare_exchange_weak(most, answering);) {
  }
  // Lowers the count on each way out, including an exception from the handler. The count is raised
  // before the handler runs, so a handler sees itself in answeringNow().
  struct Done {
    std::atomic<int>& count;
    ~Done() { --count; }
  } done{answering_};
  RawHandler handler;
  int index = 0;
  {
    // The handler is copied under the lock and called after it is released. A handler can thus
    // call requests(), which takes this same non-recursive mutex, or block without holding up
    // other connections.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(head);
    // Counted per path and from 0, for unknown paths too.
    index = counts_[path]++;
    auto found_handler = handlers_.find(path);
    if (found_handler != handlers_.end()) handler = found_handler->second;
    auto found = responses_.find(path);
    if (!handler && found != responses_.end()) response = found->second;
  }
  if (handler) response = handler(head, index);

  auto sendAll = [&](const char* data, std::size_t size) {
    while (size > 0) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would end
      // the test process. send may take only part of the data, hence the loop.
      ssize_t sent = ::send(connection, data, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  };
  if (!sendAll(response.head.data(), response.head.size())) return false;

  // The unset limits are the largest size_t and so never win. A 1000-byte body with cutAfter 300
  // sends 300 bytes, while its head still goes out as written.
  std::size_t total = std::min({response.cutAfter, response.stallAfter, response.body.size()});
  std::size_t step = response.pieceSize > 0 ? response.pieceSize : std::max<std::size_t>(total, 1);
  for (std::size_t offset = 0; offset < total && !acceptor_.stopping(); offset += step) {
    if (response.pieceSize > 0) {
      // Sleep in short steps so that destruction is never held up for long.
      // Waiting in poll, so a client's close is seen at once and the open count stays true.
      auto wake = std::chrono::steady_clock::now() + response.pause;
      while (!acceptor_.stopping() && std::chrono::steady_clock::now() < wake) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - std::chrono::steady_clock::now());
        // Asks only for the peer's close, so a further request arriving early doesn't end the
        // pause.
        pollfd p{connection, POLLRDHUP, 0};
        // The clamp keeps the timeout from going negative when wake has just passed, since poll
        // would then wait without limit. Its upper bound brings the stop flag back into view.
        if (::poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, kPollMs))) > 0) return false;
      }
    }
    std::size_t piece = std::min(step, total - offset);
    // Counted before the send: the client may have read the piece and finished before this
    // thread runs again, and a test reads the count as soon as its download returns.
    body_bytes_ += piece;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      path_bytes_[path] += piece;
    }
    if (!sendAll(response.body.data() + offset, piece)) return false;
  }
  if (response.stallAfter < response.body.size()) {
    // Silent until the client gives up or the server stops.
    char byte;
    while (!acceptor_.stopping()) {
      if (!waitReadable(connection)) continue;
      // Peeking tells a close or an error from data without consuming the data. Unread data keeps
      // the socket readable, so the sleep below stops this loop from spinning.
      if (::recv(connection, &byte, 1, MSG_PEEK) <= 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return false;
  }
  // After a cut body the connection must end, or the client would take the next answer's bytes for
  // the rest of this one.
  return response.keepAlive && total == response.body.size();
}
