// handle_pool.cpp: the easy handles made on demand and reused, and their share.
#include "download/handle_pool.h"

#include <curl/curl.h>

#include "common/curl_global.h"

HandlePool::HandlePool() {
  initCurlOnce();
  share_ = curl_share_init();
  // Only the loop's thread uses the handles: the share needs no lock.
  if (share_) curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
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
