// downloader.cpp: streamed download of one file with libcurl, with the two-second progress line.
#include "downloader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <curl/curl.h>

#include "console.h"
#include "curl_global.h"
#include "platform/open_file.h"

std::string formatFloat(double num) {
  // to_chars ignores the C locale, so the decimal point is always "." and there
  // is no grouping; its rounding matches "%.2f" (exact binary value, ties to even).
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, num, std::chars_format::fixed, 2);
  if (result.ec != std::errc()) {
    std::snprintf(buffer, sizeof buffer, "%.2f", num);
    return buffer;
  }
  return std::string(buffer, result.ptr);
}

std::optional<std::string> ProgressMeter::onPiece(std::size_t size, double now) {
  count += static_cast<long long>(size);
  if (!(now - time1 > 2)) return std::nullopt;
  double percentage = static_cast<double>(count) / length * 100;
  // The nominal two seconds, not the measured interval.
  double speed = static_cast<double>(count - count_tmp) / 1024 / 1024 / 2;
  count_tmp = count;
  return name + ": " + formatFloat(percentage) + "%" + " Speed: " + formatFloat(speed) + "M/S";
}

namespace {

constexpr std::size_t kPieceSize = 512;
// Large writes keep the cost near a plain "curl -o"; one write per piece would not.
constexpr std::size_t kWriteBufferSize = 256 * 1024;

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}


struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// The state of one download, reached from the write callback.
class Transfer {
 public:
  Transfer(CURL* curl, std::string fullPath, const std::string& name)
      : curl_(curl), fullPath_(std::move(fullPath)) {
    meter_.name = name;
  }

  void start() { meter_.time1 = monotonicSeconds(); }

  // Called by libcurl with each received block; returns false to abort.
  bool receive(const char* data, std::size_t size) {
    try {
      if (!file_) openChecked();
      for (std::size_t offset = 0; offset < size; offset += kPieceSize) {
        std::size_t piece = std::min(kPieceSize, size - offset);
        append(data + offset, piece);
        if (auto line = meter_.onPiece(piece, monotonicSeconds())) {
          printLine(*line);
          meter_.time1 = monotonicSeconds();  // after printing, so its time is not counted
        }
      }
      return true;
    } catch (const std::exception& e) {
      error_ = e.what();
      return false;
    }
  }

  // Runs after curl_easy_perform; throws on any failure, leaving a created file in place.
  void finish(CURLcode code, const char* curlMessage) {
    if (!error_.empty()) {
      flushQuietly();
      throw std::runtime_error(error_);
    }
    if (code != CURLE_OK) {
      std::string message = fullPath_ + ": download failed: " +
                            (curlMessage[0] ? curlMessage : curl_easy_strerror(code));
      if (file_) {
        std::string flushError = flushQuietly();
        if (!flushError.empty()) message += "; " + flushError;
      }
      throw std::runtime_error(message);
    }
    // A body that never came still has to pass the checks before its (empty) file exists.
    if (!file_) openChecked();
    flush();
    std::FILE* file = file_.release();
    if (std::fclose(file) != 0) fail("cannot close file");
  }

 private:
  [[noreturn]] void fail(const char* what) {
    int err = errno;
    throw std::runtime_error(fullPath_ + ": " + what + ": " + std::strerror(err));
  }

  void openChecked() {
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
      throw std::runtime_error(fullPath_ + ": HTTP " + std::to_string(status));
    curl_off_t length = -1;
    curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length == -1)
      throw std::runtime_error(fullPath_ + ": 服务器未给出文件大小 (no content-length)");
    meter_.length = static_cast<double>(length);

    file_.reset(openFileUtf8(fullPath_, "wb"));
    if (!file_) fail("cannot create file");
    // Our own buffer does the batching; a second one in stdio would only copy again.
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    buffer_.reserve(kWriteBufferSize);
  }

  void append(const char* data, std::size_t size) {
    if (buffer_.size() + size > kWriteBufferSize) flush();
    buffer_.insert(buffer_.end(), data, data + size);
  }

  void flush() {
    if (buffer_.empty()) return;
    std::size_t written = std::fwrite(buffer_.data(), 1, buffer_.size(), file_.get());
    if (written != buffer_.size()) fail("cannot write file");
    buffer_.clear();
  }

  // Keeps what arrived before a failure; returns the flush's own error, if any.
  std::string flushQuietly() {
    if (!file_) return {};
    std::string problem;
    try {
      flush();
    } catch (const std::exception& e) {
      problem = e.what();
    }
    file_.reset();
    return problem;
  }

  CURL* curl_;
  std::string fullPath_;
  ProgressMeter meter_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::vector<char> buffer_;
  std::string error_;
};

extern "C" size_t writeCallback(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  return transfer->receive(data, bytes) ? bytes : 0;
}

}  // namespace

void downloadFile(const std::string& url, const std::string& path, const std::string& name) {
  initCurlOnce();
  std::string fullPath = path + name;
  std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
  if (!curl) throw std::runtime_error(fullPath + ": cannot start a curl session");

  Transfer transfer(curl.get(), fullPath, name);
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeCallback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // Bigger blocks from the socket: a quarter of the receive calls and half the CPU of
  // libcurl's 16 KiB default, for 240 KiB more per download.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kWriteBufferSize));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Some servers turn away requests that name no client.
  curl_easy_setopt(h, CURLOPT_USERAGENT, "coursedl/1.0");
  // Signals cannot be used safely while other threads download too.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);

  transfer.start();
  CURLcode code = curl_easy_perform(h);
  transfer.finish(code, errorBuffer);
}
