#pragma once

#include <atomic>
#include <concepts>
#include <sstream>
#include <string>
#include <string_view>

namespace quorvel::logger {

/// One log statement: a level, a code and optional text, emitted when the statement ends.
/// Written through the YUX_* macros below, from any thread. Emitting never throws and leaves
/// errno alone.
class Log {
 public:
  enum class LOG_LEVEL : unsigned {
    TRACE = 1,
    DEBUG = 2,
    PROFILE = 3,
    INFO = 4,
    WARNING = 5,
    ERROR = 6,
    SUMMARY = 7,  ///< Only the codes of errors are printed, once an invocation.
    NONE = 8,
  };

  static constexpr const char* m_logLevelEnvVariable = "QUORVEL_YUX_LOG_LEVEL";
  /// Set when the library loads, and again when the agent hands over its environment.
  static std::atomic<LOG_LEVEL> m_defaultLevel;

  /// Whether a statement of this level is printed or collected.
  static bool isActive(LOG_LEVEL level) {
    return m_defaultLevel.load(std::memory_order_relaxed) <=
           (level == LOG_LEVEL::ERROR ? LOG_LEVEL::SUMMARY : level);
  }

  /// The level that the environment asks for now.
  static LOG_LEVEL getDefaultLogLevel();
  static LOG_LEVEL getLogLevel(const std::string& word);
  /// The level's tag in a log line.
  static std::string getLevel(LOG_LEVEL level);
  static std::string getTimestamp();

  /// Has the main process print `line`, whatever the level. Until there is a transport the line
  /// is kept pending.
  static void printAsync(const std::string& line);
  /// Prints and forgets the codes collected in summary mode.
  static void printErrorCodes();

  Log(LOG_LEVEL level, unsigned code) : m_level(level), m_code(code) {}
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  /// A null text counts as empty. Not inline: libc declares paths non-null, and within our
  /// replacements the compiler would take its word and drop the test.
  Log& operator<<(const char* text);
  Log& operator<<(char c) { return append({&c, 1}); }

  template <typename T>
  Log& operator<<(const T& value) {
    if constexpr (std::is_convertible_v<T, const char*>) {
      return *this << static_cast<const char*>(value);
    } else if constexpr (std::is_convertible_v<T, std::string_view>) {
      return append(value);
    } else if constexpr (std::is_enum_v<T>) {
      return *this << static_cast<unsigned>(value);
    } else if constexpr (std::integral<T>) {
      return append(std::to_string(value));
    } else {
      std::ostringstream stream;
      stream << value;
      return append(stream.str());
    }
  }

  /// Binds looser than << and makes a statement void, for the conditional in YUX_LOG.
  struct End {
    void operator&(const Log&) const {}
  };

 private:
  Log& append(std::string_view text) noexcept;
  void emit() const;

  LOG_LEVEL m_level;
  unsigned m_code;
  std::string m_text;
};

}  // namespace quorvel::logger

// A statement that is switched off costs one comparison; its operands are not evaluated.
// NOLINTBEGIN(bugprone-macro-parentheses): the caller's << chain continues the expression.
#define YUX_LOG(level, code)                                                  \
  !::quorvel::logger::Log::isActive(::quorvel::logger::Log::LOG_LEVEL::level) \
      ? void()                                                                \
      : ::quorvel::logger::Log::End() &                                       \
            ::quorvel::logger::Log(::quorvel::logger::Log::LOG_LEVEL::level, code)
// NOLINTEND(bugprone-macro-parentheses)

#define YUX_TRACE(code) YUX_LOG(TRACE, code)
#define YUX_DEBUG(code) YUX_LOG(DEBUG, code)
#define YUX_INFO(code) YUX_LOG(INFO, code)
#define YUX_WARNING(code) YUX_LOG(WARNING, code)
#define YUX_ERROR(code) YUX_LOG(ERROR, code)
