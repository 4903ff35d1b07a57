// curl_global.cpp: curl_global_init behind a function-local static, which runs once even when threads race.
#include "common/curl_global.h"

#include <curl/curl.h>

#include <stdexcept>
#include <string>

#include "common/messages.h"

void initCurlOnce() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK)
    throw std::runtime_error(bilingual("无法初始化网络库", "cannot set up libcurl") + ": curl_global_init: " +
                             curl_easy_strerror(code));
}
