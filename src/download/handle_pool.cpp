// handle_pool.cpp: the easy handles made on demand and reused, and their share.
#include "download/handle_pool.h"

#include <curl/curl.h>

#include "common/curl_global.h"

HandlePool::HandlePool() {
  initCurlOnce();
  share_ = curl_share_init();
  // Only the loop's thread uses the handles: the share needs no lock.
  if (share_) {
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
}

void HandlePool::loadCookies(const std::vector<std::string>& lines) {
  if (!share_ || lines.empty()) return;
  CURL* h = curl_easy_init();
  if (!h) return;
  curl_easy_setopt(h, CURLOPT_SHARE, share_);
  for (const std::string& line : lines) curl_easy_setopt(h, CURLOPT_COOKIELIST, line.c_str());
  curl_easy_cleanup(h);  // the cookies stay in the share
}

HandlePool::~HandlePool() {
  for (CURL* h : all_) curl_easy_cleanup(h);
  if (share_) curl_share_cleanup(share_);
}

CURL* HandlePool::lend() {
  if (!free_.empty()) {
    CURL* h = free_.back();
    free_.pop_back();
    return h;
  }
  CURL* h = curl_easy_init();
  if (h) all_.push_back(h);
  return h;
}

void HandlePool::giveBack(CURL* handle) { free_.push_back(handle); }
