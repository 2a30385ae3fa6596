#include "logger/Log.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "logger/EngineFacts.h"
#include "logger/LoggerThread.h"
#include "utils/CommonUtils.h"
#include "utils/EnvironmentCache.h"
#include "utils/EnvironmentVariablesManipulator.h"
#include "utils/Immortal.h"
#include "utils/Lock.h"
#include "utils/Shield.h"

namespace quorvel::logger {

using utils::Lock;
using utils::LockId;

// Silent until the level has been read, and so while it is being read.
constinit std::atomic<Log::LOG_LEVEL> Log::m_defaultLevel{LOG_LEVEL::NONE};

namespace {

using Level = Log::LOG_LEVEL;

constexpr struct {
  Level level;
  const char* word;
  const char* tag;
} kLevels[] = {
    {Level::TRACE, "TRACE", "QuorvelTrc"},      {Level::DEBUG, "DEBUG", "QuorvelDbg"},
    {Level::PROFILE, "PROFILE", "QuorvelProf"}, {Level::INFO, "INFO", "QuorvelInf"},
    {Level::WARNING, "WARNING", "QuorvelWrn"},  {Level::ERROR, "ERROR", "QuorvelErr"},
    {Level::SUMMARY, nullptr, "QuorvelErrMin"}, {Level::NONE, "NONE", nullptr},
};

/// More than a summary line can carry. Bounds a process that never ends an invocation.
constexpr size_t kMaxCollectedCodes = 4096;

utils::Immortal<std::vector<unsigned>> m_codes;

[[maybe_unused]] const auto kLevelAtLoad = Log::m_defaultLevel = Log::getDefaultLogLevel();

std::string jsonString(std::string_view text) {
  std::string json = "\"";
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      json += escape;
      continue;
    }
    if (c == '"' || c == '\\') json += '\\';
    json += c;
  }
  return json += '"';
}

/// A line's text up to the value of "code".
std::string lineStart(Level level) {
  const auto callStack = utils::EnvironmentVariablesManipulator::getProcessesCallStack();
  return R"({"quorvelLog":{"level":")" + Log::getLevel(level) + R"(","processCallStackInfo":)" +
         jsonString(callStack) + R"(,"code":)";
}

}  // namespace

Log::LOG_LEVEL Log::getDefaultLogLevel() {
  const std::string word = utils::EnvironmentCache::getEnv(m_logLevelEnvVariable, false);
  return word.empty() ? Level::SUMMARY : getLogLevel(word);
}

Log::LOG_LEVEL Log::getLogLevel(const std::string& word) {
  for (const auto& entry : kLevels) {
    if (entry.word && word == entry.word) return entry.level;
  }
  return Level::INFO;
}

std::string Log::getLevel(LOG_LEVEL level) {
  for (const auto& entry : kLevels) {
    if (entry.tag && level == entry.level) return entry.tag;
  }
  return "QuorvelUnknw";
}

std::string Log::getTimestamp() { return utils::CommonUtils::formatUtc(std::time(nullptr)); }

void Log::printAsync(const std::string& line) {
  if (LoggerThread::printIfWorker(line)) return;
  if (const EnginePin engine; engine.hasTransport()) {
    engine->transport()->writeToQueue(MessageUtils::textRecord(LOG_MESSAGE, line));
  } else {
    LoggerThread::cacheLogMessage(line);
  }
}

void Log::printErrorCodes() {
  std::vector<unsigned> codes;
  {
    const Lock lock(LockId::ERROR_CODES);
    codes.swap(*m_codes);
  }
  if (codes.empty()) return;
  std::vector<std::string> texts;
  texts.reserve(codes.size());
  for (const unsigned code : codes) texts.push_back(std::to_string(code));
  printAsync(lineStart(Level::SUMMARY) + "[" + utils::CommonUtils::join(texts, ", ") + "]}}\n");
}

Log& Log::operator<<(const char* text) { return append(utils::CommonUtils::orEmpty(text)); }

Log& Log::append(std::string_view text) noexcept {
  utils::shielded([&] { m_text += text; });
  return *this;
}

Log::~Log() {
  if (isActive(m_level)) utils::shielded([this] { emit(); });
}

void Log::emit() const {
  if (m_defaultLevel == Level::SUMMARY) {
    const Lock lock(LockId::ERROR_CODES);
    if (m_codes->size() < kMaxCollectedCodes) m_codes->push_back(m_code);
    return;
  }
  std::string line = lineStart(m_level) + std::to_string(m_code);
  line += R"(,"timestamp":")" + getTimestamp() + '"';
  if (!m_text.empty()) {
    std::string info = m_text;
    std::erase(info, '\n');
    line += R"(,"info":)" + jsonString(info);
  }
  printAsync(line + "}}\n");
}

}  // namespace quorvel::logger
