// messages.cpp: the bilingual form, the error line and the texts kept in one place.
#include "common/messages.h"

#include <new>
#include <stdexcept>
#include <system_error>

std::string bilingual(const std::string& chinese, const std::string& english) { return chinese + " (" + english + ")"; }

std::string errorLine(const std::string& what) { return "错误: " + what + "\n"; }

std::string consoleClosedLine() {
  return errorLine(bilingual("控制台输出已关闭，下载中止", "the console's output was closed; the run ends"));
}

std::string videosFailedLine(int failed, int total) {
  const std::string n = std::to_string(failed), of = std::to_string(total);
  return bilingual(n + " 个视频下载失败，共 " + of + " 个", n + " of " + of + " videos failed");
}

std::string othersFileText(const std::string& path, const std::string& owner) {
  return path + ": " + kOthersFile + ": " + owner;
}

std::string noRoomText(const std::string& path, const std::string& needed, const std::string& free) {
  return path + ": " + bilingual("磁盘空间不足", "not enough disk space") + ": 需要 (needed) " + needed +
         ", 可用 (free) " + free;
}

std::string folderRemovedText(const std::string& folder) {
  return bilingual("文件夹已被删除", "the folder was removed") + ": " + folder;
}

std::string unknownFailure() { return bilingual("未知的失败", "unknown failure"); }

std::string failureText(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return bilingual("内存不足", "out of memory");
  if (dynamic_cast<const std::system_error*>(&e)) return bilingual("系统调用失败", "a system call failed") + ": " + e.what();
  if (dynamic_cast<const std::runtime_error*>(&e)) return e.what();  // our own words
  return bilingual("意外的失败", "unexpected failure") + ": " + e.what();
}
