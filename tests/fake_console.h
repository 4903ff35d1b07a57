// fake_console.h: a console for in-process runs of the dialogue: answers queued, everything shown kept.
#pragma once

#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>

#include "console.h"

class FakeConsole : public Console {
 public:
  explicit FakeConsole(std::deque<std::string> answers = {}) : answers_(std::move(answers)) {}

  std::string readAnswer(const std::string& statement) override {
    std::lock_guard<std::mutex> guard(mutex_);
    shown_ += statement;
    prompts_.push_back(statement);
    if (answers_.empty()) {
      shown_ += "\n";
      throw std::runtime_error("输入已结束，没有得到回答 (end of input at a question)");
    }
    std::string answer = answers_.front();
    answers_.pop_front();
    shown_ += answer + "\n";
    return answer;
  }
  void printLine(const std::string& line) override {
    std::lock_guard<std::mutex> guard(mutex_);
    shown_ += line + "\n";
  }
  void pause() override {
    std::lock_guard<std::mutex> guard(mutex_);
    ++pauses_;
  }

  // Prompts, typed answers and lines, as a terminal would show them.
  std::string shown() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return shown_;
  }
  std::deque<std::string> prompts() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return prompts_;
  }
  int pauses() const { return pauses_; }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> answers_;
  std::deque<std::string> prompts_;
  std::string shown_;
  int pauses_ = 0;
};
