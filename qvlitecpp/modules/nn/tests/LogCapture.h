// Opens the vision log in a test folder once per process and reads back what was logged.
#pragma once

#include <string>

namespace nn_test {

class LogCapture {
 public:
  LogCapture();  // marks the current end of the log
  // Everything logged since construction (or the last mark()).
  std::string text() const;
  bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }
  size_t count(const std::string& needle) const;
  void mark();

 private:
  size_t offset_ = 0;
};

// Occurrences of needle in everything this process has logged.
size_t CountInWholeLog(const std::string& needle);

}  // namespace nn_test
