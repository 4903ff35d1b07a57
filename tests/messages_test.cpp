// messages_test.cpp: what a caught failure says: our own words whole, a library's message after ours.
#include "common/messages.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <system_error>

// Checks that failureText puts a general phrase before the text of a system or logic error, names
// lost memory by a phrase alone, and passes a runtime_error's text unchanged.
TEST(Messages, ALibrarysFailureComesAfterOurWords) {
  const std::system_error system(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
  const std::logic_error logic("no free connection slot");
  const std::bad_alloc memory;
  const std::runtime_error ours("无法启动浏览器 (cannot start the browser): /b");
  // system_error derives from runtime_error, so its row fails if the more general type is matched
  // first.
  const std::pair<const std::exception*, std::string> cases[] = {
      {&system, "系统调用失败 (a system call failed): " + std::string(system.what())},
      {&logic, "意外的失败 (unexpected failure): no free connection slot"},
      {&memory, "内存不足 (out of memory)"},
      {&ours, "无法启动浏览器 (cannot start the browser): /b"},
  };
  for (const auto& [failure, text] : cases) EXPECT_EQ(failureText(*failure), text);
}
