// handle_pool.h: the run's libcurl easy handles, lent to requests and given back, and the TLS
// sessions and cookies they share; their connections live in the loop's multi handle, kept alive
// from request to request.
#pragma once

#include <string>
#include <vector>

typedef void CURL;
typedef void CURLSH;

class HandlePool {
 public:
  HandlePool();
  ~HandlePool();  // the handles must be out of the multi handle by then
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // The run's cookies (cookieLine's form) into the share, once: every handle that enables its
  // cookie engine sends them where they match, and no request hands them over again.
  void loadCookies(const std::vector<std::string>& lines);

  // A handle for a request; nullptr when libcurl cannot make one.
  CURL* lend();
  void giveBack(CURL* handle);
  CURLSH* share() const { return share_; }
  const std::vector<CURL*>& all() const { return all_; }

 private:
  CURLSH* share_ = nullptr;
  std::vector<CURL*> free_;
  std::vector<CURL*> all_;
};
