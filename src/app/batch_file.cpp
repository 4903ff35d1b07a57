// batch_file.cpp: the links of a batch file, and reading one from disk or standard input.
#include "app/batch_file.h"

#include <stdexcept>

#include "common/messages.h"
#include "common/text_file.h"
#include "platform/terminal.h"
#include "platform/user_file.h"

std::vector<std::string> batchLinks(const std::string& text, std::vector<int>* lines_of) {
  std::vector<std::string> links;
  int number = 0;
  for (const std::string& line : textLines(text)) {
    ++number;
    const std::string link = trimmedBlanks(line);
    if (link.empty() || link.front() == '#') continue;
    links.push_back(link);
    if (lines_of) lines_of->push_back(number);
  }
  return links;
}

std::string readBatchText(const std::string& path) {
  if (path == "-") {
    // Line by line through the console's own reading, so links typed on a Windows console
    // arrive as UTF-8 too.
    std::string text, line;
    while (readConsoleLine(line)) {
      text += line + "\n";
      if (text.size() > kLargestUserFile)
        throw std::runtime_error(bilingual("标准输入", "standard input") + ": " + kUserFileTooLarge + ": > " +
                                 std::to_string(kLargestUserFile >> 20) + " MiB");
    }
    return text;
  }
  try {
    return readUserFile(path, FileTrust::Anyone);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(bilingual("无法读取链接文件", "cannot read the batch file") + ": " + e.what());
  }
}
