// The transport's lines: those printed on standard output, and those kept until there is a
// transport to carry them.

#include <cstdio>
#include <vector>

#include "logger/LoggerThread.h"
#include "logger/StandardOutput.h"
#include "utils/Immortal.h"
#include "utils/Lock.h"

namespace quorvel::logger {
namespace {

using utils::Lock;
using utils::LockId;

// Bounds a process in which no transport ever appears.
constexpr size_t kMaxPendingLines = 4096;

utils::Immortal<std::vector<std::string>> m_cached_msgs;

}  // namespace

// Past stdio, whose buffer a fork would copy with our line in it. What the host has buffered
// goes first, to keep the order.
void LoggerThread::printSync(const std::string& text, bool isPythonRuntime) {
  const std::string line = isPythonRuntime ? '\n' + text + '\n' : text + '\n';
  // Without waiting: the thread that holds the stream may be the one that is joining us.
  if (ftrylockfile(stdout) == 0) {
    std::fflush(stdout);
    funlockfile(stdout);
  }
  StandardOutput::instance().write(line);
}

bool LoggerThread::printIfWorker(const std::string& line) {
  if (t_workerOf) printSync(line, t_workerOf->m_isPythonRuntime);
  return t_workerOf != nullptr;
}

void LoggerThread::cacheLogMessage(const std::string& line) {
  const Lock lock(LockId::PENDING_LINES);
  if (m_cached_msgs->size() < kMaxPendingLines) m_cached_msgs->push_back(line);
}

void LoggerThread::printCachedMessages() {
  std::vector<std::string> lines;
  {
    const Lock lock(LockId::PENDING_LINES);
    lines.swap(*m_cached_msgs);
  }
  for (const auto& line : lines) {
    if (!m_queue.gone()) {
      writeToQueue(MessageUtils::textRecord(LOG_MESSAGE, line));
    } else if (ownsQueue()) {
      printSync(line, false);
    }
  }
}

}  // namespace quorvel::logger
