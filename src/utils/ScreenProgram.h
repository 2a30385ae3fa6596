#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel::utils {

/// One state of the automaton that a Screen runs. States refer to each other by distance, so a
/// piece of a program can be copied and joined to another as it is.
struct ScreenStep {
  enum Kind : uint8_t { BYTE, FORK, WORD_BOUNDARY, ACCEPT };

  Kind kind = ACCEPT;
  /// BYTE: how many more of `bytes` it may take after the first. This keeps \w{1,255} one state.
  unsigned spare = 0;
  /// FORK: the way that PCRE2 would try first, and the way it would backtrack to.
  int first = 0, second = 0;
  std::bitset<256> bytes{};
};

/// Starts at its first step; every step but a fork leads to the one behind it.
using ScreenProgram = std::vector<ScreenStep>;

/// Translates a valid PCRE2 pattern that is made of bytes, classes, ".", \s, \w, \b, plain groups,
/// alternatives and greedy repeats. Gives nothing for any other, or for one that can match fewer
/// than `minLength` bytes. Recurses as the pattern nests, so it is not for patterns from outside.
std::optional<ScreenProgram> translatePattern(std::string_view pattern, char lineEnd,
                                              size_t minLength);

/// What \w and \b go by, whatever the host's locale.
constexpr bool isWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace quorvel::utils
