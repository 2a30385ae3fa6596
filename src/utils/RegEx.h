#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <string>
#include <string_view>

#include "utils/Handles.h"
#include "utils/Screen.h"

namespace quorvel::utils {

/// One compiled PCRE2 pattern that works on bytes. Any number of threads may match at once.
class RegEx {
 public:
  /// What differs between the users of this class: the line ending and the log codes.
  struct Dialect {
    bool onlyCrEndsLines;
    unsigned compileError, matchError, noMatch, match;
  };
  static constexpr Dialect kDefaultDialect{true, 1400, 1401, 2300, 2301};

  /// Always gives an object; one whose pattern does not compile never matches.
  static std::unique_ptr<RegEx> create(const std::string& pattern,
                                       const Dialect& dialect = kDefaultDialect);
  /// For our own patterns on subjects that an attacker writes: the same matches, but a Screen
  /// finds their place first, so that no subject takes long or exhausts PCRE2's limits.
  static std::unique_ptr<RegEx> createScreened(const std::string& pattern);

  bool compile();
  /// Finds the leftmost match. `matched` is left alone when there is none.
  bool match(std::string_view subject, std::string& matched) const;

 private:
  enum class Effort { BUDGETED, FULL };

  RegEx(std::string pattern, const Dialect& dialect)
      : m_pattern(std::move(pattern)), m_dialect(dialect) {}

  // These return PCRE2's result, and set `span` for a match.
  int searchScreened(std::string_view subject, Screen::Span& span) const;
  int search(std::string_view subject, size_t from, Effort effort, Screen::Span& span) const;

  std::string m_pattern;
  Dialect m_dialect;
  Owned<pcre2_code, pcre2_code_free> m_code;
  Owned<pcre2_compile_context, pcre2_compile_context_free> m_context;
  std::unique_ptr<const Screen> m_screen;
};

}  // namespace quorvel::utils
