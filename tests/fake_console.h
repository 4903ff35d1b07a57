// fake_console.h: a console for in-process runs of the dialogue: replies queued, everything shown kept.
#pragma once

#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/console.h"

class FakeConsole : public Console {
 public:
  explicit FakeConsole(std::deque<std::string> replies = {}) : replies_(std::move(replies)) {}

  std::string readReply(const std::string& statement) override {
    std::lock_guard<std::mutex> guard(mutex_);
    shown_ += statement;
    prompts_.push_back(statement);
    if (replies_.empty()) {
      shown_ += "\n";
      throw std::runtime_error("输入已结束，没有得到回答 (end of input at a question)");
    }
    std::string reply = replies_.front();
    replies_.pop_front();
    shown_ += reply + "\n";
    return reply;
  }
  void printLine(const std::string& line) override {
    std::lock_guard<std::mutex> guard(mutex_);
    shown_ += line + "\n";
  }
  void pause() override {
    std::lock_guard<std::mutex> guard(mutex_);
    ++pauses_;
  }
  void showProgress(const std::string& line) override {
    std::lock_guard<std::mutex> guard(mutex_);
    progress_.push_back(line);
  }

  // Prompts, typed replies and lines, as a terminal would show them.
  std::string shown() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return shown_;
  }
  std::deque<std::string> prompts() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return prompts_;
  }
  int pauses() const { return pauses_; }
  // Each progress line shown, "" where it was taken away.
  std::vector<std::string> progress() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return progress_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> replies_;
  std::deque<std::string> prompts_;
  std::string shown_;
  int pauses_ = 0;
  std::vector<std::string> progress_;
};
