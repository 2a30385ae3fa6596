/*
 * Captures standard output in a memory file and picks the library's JSON lines out of it. While a
 * CapturedOutput lives, descriptor 1 leads to its file, and text(), take() and waitFor() read that
 * back. The parsing functions work on plain text, so they take whatever a capture or a child
 * process has printed.
 */
#include "support/Output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

namespace quorvel::test {
namespace {

std::vector<Json::Value> objectsNamed(const std::string& name, std::string_view output) {
  std::vector<Json::Value> objects;
  for (const auto& line : linesOf(output)) {
    // Not only at the start: the host may have left a line of its own unfinished.
    const size_t start = line.find("{\"" + name + "\":");
    // The object must run to the end of its line, as json() throws on anything after it.
    if (start != line.npos) objects.push_back(json(line.substr(start))[name]);
  }
  return objects;
}

Codes codesOf(std::string_view output, std::string_view levelPrefix) {
  Codes codes;
  for (const auto& line : logLines(output)) {
    if (!line["level"].asString().starts_with(levelPrefix)) continue;
    // A code is a number or an array of numbers. Looping over a number yields nothing, so each
    // code is added once; a missing one counts as 0.
    if (!line["code"].isArray()) codes.push_back(line["code"].asUInt());
    for (const auto& code : line["code"]) codes.push_back(code.asUInt());
  }
  return codes;
}

}  // namespace

std::vector<Json::Value> logLines(std::string_view output) {
  return objectsNamed("quorvelLog", output);
}

Codes logCodes(std::string_view output) { return codesOf(output, ""); }

Codes errorCodes(std::string_view output) {
  Codes codes = codesOf(output, "QuorvelErr");
  // Tests that must see 1904 need logCodes(), which keeps it.
  std::erase(codes, 1904);
  return codes;
}

Strings logTexts(std::string_view output, unsigned code) {
  Strings texts;
  for (const auto& line : logLines(output)) {
    if (line["code"].isUInt() && line["code"].asUInt() == code) {
      texts.push_back(line["info"].asString());
    }
  }
  return texts;
}

std::vector<Json::Value> printedReports(std::string_view output) {
  return objectsNamed("quorvelReport", output);
}

// O_APPEND is set so that later writes land after `content`: pwrite leaves the file offset at 0,
// where they would overwrite it.
MemoryFile::MemoryFile(std::string_view content) : m_fd(memfd_create("test", MFD_CLOEXEC)) {
  if (pwrite(m_fd, content.data(), content.size(), 0) < 0 || fcntl(m_fd, F_SETFL, O_APPEND) < 0) {
    throw std::system_error(errno, std::generic_category(), "memory file");
  }
}

MemoryFile::~MemoryFile() { close(m_fd); }

std::string MemoryFile::text() const {
  std::string text;
  char buffer[16384];
  ssize_t size = 0;
  // pread leaves alone the offset that duplicates of the descriptor share.
  while ((size = pread(m_fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0) {
    text.append(buffer, static_cast<size_t>(size));
  }
  return text;
}

CapturedOutput::CapturedOutput() : m_original(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)) {
  // Text still buffered belongs to the original output, so it must leave before the switch.
  std::fflush(stdout);
  dup2(m_file.fd(), STDOUT_FILENO);
}

CapturedOutput::~CapturedOutput() {
  constexpr size_t kShown = 8000;
  // Must come before dup2: text() flushes what is still buffered into the memory file.
  const std::string all = text();
  dup2(m_original, STDOUT_FILENO);
  close(m_original);
  if (testing::Test::HasFailure() && !all.empty()) {
    std::fprintf(stderr, "The end of standard output:\n%s\n",
                 all.c_str() + (all.size() > kShown ? all.size() - kShown : 0));
  }
}

std::string CapturedOutput::text() const {
  std::fflush(stdout);
  return m_file.text();
}

// Returns what came since the last call: after "ab" was taken, "abcd" gives "cd".
std::string CapturedOutput::take() {
  std::string fresh = text().substr(m_taken);
  m_taken += fresh.size();
  return fresh;
}

// Looks only at output not yet taken, and takes none of it.
bool CapturedOutput::waitFor(std::string_view part) const {
  return eventually([&] { return text().find(part, m_taken) != std::string::npos; });
}

}  // namespace quorvel::test
