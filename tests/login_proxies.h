// login_proxies.h: real proxies that want a login, for the tests: tinyproxy with BasicAuth and
// dante (danted) with its username method, each on a free loopback port, sending what it carries
// on from 127.0.0.2 so the site can tell it came through the proxy.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

// The address a proxy connects from when it carries a request on.
constexpr const char* kProxyOutgoingAddress = "127.0.0.2";

// A proxy daemon running in its own process group; stopped (the whole group) and reaped on destruction.
class ProxyDaemon {
 public:
  ProxyDaemon(const ProxyDaemon&) = delete;
  ProxyDaemon& operator=(const ProxyDaemon&) = delete;
  ~ProxyDaemon();

  // tinyproxy asking user and password with Basic auth. Throws when it does not start listening.
  static std::unique_ptr<ProxyDaemon> tinyproxy(const std::string& user, const std::string& password);
  // danted taking SOCKS5 with the username method, which checks the system's accounts. Throws when
  // it does not start listening.
  static std::unique_ptr<ProxyDaemon> dante();

  int port() const { return port_; }
  // What it wrote on its error stream and its log, for a failed test's message.
  std::string output() const;

 private:
  ProxyDaemon(const std::string& program, const std::string& config_name, const std::string& config);
  std::string folder_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A system account with a known password for dante's username method, made only by root; removed
// on destruction. Nothing when this process may not make one (why holds the reason).
class ScopedProxyAccount {
 public:
  static std::optional<ScopedProxyAccount> make(std::string& why);
  ScopedProxyAccount(ScopedProxyAccount&& other) noexcept;
  ScopedProxyAccount(const ScopedProxyAccount&) = delete;
  ~ScopedProxyAccount();
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

 private:
  ScopedProxyAccount(std::string user, std::string password) : user_(std::move(user)), password_(std::move(password)) {}
  std::string user_;
  std::string password_;
};
