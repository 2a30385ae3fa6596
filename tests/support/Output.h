#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/Basics.h"

namespace quorvel::test {

using Codes = std::vector<unsigned>;

/// The "quorvelLog" objects among the lines of `output`.
std::vector<Json::Value> logLines(std::string_view output);
/// The codes of all statements in order, those of summary lines included.
Codes logCodes(std::string_view output);
/// The same for errors alone. Leaves out 1904, which only says that the process may not use
/// real-time scheduling.
Codes errorCodes(std::string_view output);
/// The texts of the statements with this code.
Strings logTexts(std::string_view output, unsigned code);
/// The "quorvelReport" objects among the lines: the reports that could not be posted.
std::vector<Json::Value> printedReports(std::string_view output);

/// A file in memory that any number of processes may append to.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view content = {});
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int fd() const { return m_fd; }
  std::string text() const;

 private:
  int m_fd;
};

/// Collects what this process, and its forked copies, write to standard output. A test that
/// fails shows it.
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();

  std::string text() const;
  /// What has come since the last call.
  std::string take();
  [[nodiscard]] bool waitFor(std::string_view part) const;

 private:
  MemoryFile m_file;
  int m_original;
  size_t m_taken = 0;
};

}  // namespace quorvel::test
