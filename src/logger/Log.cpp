#include "log/Log.h"

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "facts/EngineFacts.h"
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

/// Bounds a process that never ends an invocation. A summary of this many takes several lines.
constexpr size_t kMaxCollectedCodes = 4096;
/// A line longer than a record is cut on its way through the queue, and is then no JSON.
constexpr size_t kMaxLineSize = kMaxRecordSize - kRecordTypeSize;

utils::Immortal<std::vector<unsigned>> m_codes;

[[maybe_unused]] const auto kLevelAtLoad = Log::m_defaultLevel = Log::getDefaultLogLevel();

/// How many bytes at the start of `text`, which starts with a byte above 0x7F, form one UTF-8
/// character, and whether they do: when they do not, the count is of the bytes that one
/// replacement character stands for (the longest start of a sequence that could have been).
std::pair<size_t, bool> utf8SequenceAt(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  // The second byte's range is narrower after these leads: it rules out overlong forms,
  // surrogates and code points past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  for (size_t i = 1; i < length; ++i) {
    if (i >= text.size() || byte(i) < low || byte(i) > high) return {i, false};
    low = 0x80;
    high = 0xBF;
  }
  return {length, true};
}

/// A JSON string of `text`. Bytes that are not UTF-8 come from the function's data and names;
/// each broken sequence becomes one escaped U+FFFD, and valid text is copied as it is.
std::string jsonString(std::string_view text) {
  std::string json = "\"";
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const auto [length, valid] = utf8SequenceAt(text.substr(at));
      json.append(valid ? text.substr(at, length) : "\\ufffd");
      at += length;
      continue;
    }
    ++at;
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
  // As many lines as the codes need, each a whole object that fits one record. A line holds at
  // least one code, so that a call stack too long for any still lets the codes out.
  const std::string start = lineStart(Level::SUMMARY) + "[";
  constexpr std::string_view kEnd = "]}}\n";
  std::string line = start;
  for (const unsigned code : codes) {
    const std::string text = std::to_string(code);
    if (line.size() > start.size()) {
      if (line.size() + 2 + text.size() + kEnd.size() > kMaxLineSize) {
        printAsync(line.append(kEnd));
        line = start;
      } else {
        line += ", ";
      }
    }
    line += text;
  }
  printAsync(line.append(kEnd));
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
