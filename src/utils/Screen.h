#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "utils/ScreenProgram.h"

namespace quorvel::utils {

/// Tells where PCRE2 will find a pattern, in time linear in the subject. PCRE2 tries one way
/// through the pattern after the other, and whoever writes the subject can make that take seconds;
/// a screen walks all the ways side by side.
///
/// Never changes once built, so any number of threads may search at once. A search needs memory
/// and stack in proportion to the pattern, whatever the subject.
class Screen {
 public:
  struct Span {
    size_t start, end;
  };

  /// Null for a pattern that translatePattern() refuses. "." takes every byte but `lineEnd`.
  static std::unique_ptr<Screen> create(std::string_view pattern, char lineEnd);

  /// The leftmost match, and of those that start there the one that backtracking comes to first.
  std::optional<Span> find(std::string_view subject) const;

 private:
  class Search;

  static constexpr size_t kOpeningLength = 4;

  explicit Screen(ScreenProgram program);

  /// Whether a match may begin with the kOpeningLength bytes at `text`.
  bool mayOpen(const char* text) const;
  /// The first such place from `at` on, or npos.
  size_t nextOpening(std::string_view subject, size_t at) const;

  const ScreenProgram m_program;
  /// Each step that can take the first byte of a match has a bit. It is set in [n][c] when a match
  /// that begins with that step may have c as its byte n. Harmless text rarely gets past this.
  std::array<std::array<uint32_t, 256>, kOpeningLength> m_openings{};
};

}  // namespace quorvel::utils
