#include "utils/ScreenProgram.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <span>

namespace quorvel::utils {
namespace {

using Bytes = std::bitset<256>;
using Code = ScreenProgram;

constexpr unsigned kUnbounded = UINT_MAX;

struct Unsupported {};

Bytes bytesWhere(bool (*belongs)(unsigned char)) {
  Bytes bytes;
  for (unsigned c = 0; c < bytes.size(); ++c) bytes[c] = belongs(static_cast<unsigned char>(c));
  return bytes;
}

Bytes only(char c) { return Bytes().set(static_cast<unsigned char>(c)); }

Code operator+(Code head, const Code& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

int length(const Code& code) { return static_cast<int>(code.size()); }

Code oneOf(const Bytes& bytes) { return {{.kind = ScreenStep::BYTE, .bytes = bytes}}; }

Code branch(int first, int second) {
  return {{.kind = ScreenStep::FORK, .first = first, .second = second}};
}

Code jump(int distance) { return branch(distance, distance); }

/// The fewest bytes that lead through `code`.
size_t shortestMatch(const Code& code) {
  std::vector<size_t> rest(code.size() + 1);
  for (size_t i = code.size(); i-- > 0;) {
    const ScreenStep& step = code[i];
    // Going round a loop again is never the shorter way.
    rest[i] = step.kind == ScreenStep::FORK
                  ? std::min(rest[i + std::max(step.first, 1)], rest[i + step.second])
                  : rest[i + 1] + (step.kind == ScreenStep::BYTE);
  }
  return rest[0];
}

Code repeat(Code code, unsigned min, unsigned max) {
  const unsigned fewer = max == kUnbounded ? max : max - 1;
  if (min == 0) {
    code = repeat(code, 1, max);
    return branch(1, length(code) + 1) + code;
  }
  if (max == 1) return code;
  if (min == 1 && max == kUnbounded) return code + branch(-length(code), 1);
  if (min == 1 && code.size() == 1 && code[0].spare == 0) {
    code[0].spare = fewer;
    return code;
  }
  return code + repeat(code, min - 1, fewer);
}

/// Recursive descent; each reader takes its part off the front of the pattern.
class Parser {
 public:
  Parser(std::string_view pattern, char lineEnd) : m_rest(pattern), m_lineEnd(lineEnd) {}

  Code alternatives() {
    std::vector<Code> choices{sequence()};
    while (take("|")) choices.push_back(sequence());

    int remaining = -2;
    for (const Code& choice : choices) remaining += length(choice) + 2;
    Code code;
    for (const Code& choice : std::span(choices).first(choices.size() - 1)) {
      remaining -= length(choice) + 2;
      code = std::move(code) + branch(1, length(choice) + 2) + choice + jump(remaining + 1);
    }
    return std::move(code) + choices.back();
  }

 private:
  Code sequence() {
    Code code;
    while (!m_rest.empty() && m_rest[0] != '|' && m_rest[0] != ')') {
      code = std::move(code) + repeated(atom());
    }
    return code;
  }

  Code repeated(Code code) {
    unsigned min = 0;
    unsigned max = kUnbounded;
    if (take("?")) {
      max = 1;
    } else if (take("+")) {
      min = 1;
    } else if (take("{")) {
      max = min = number();
      if (take(",")) max = m_rest.starts_with('}') ? kUnbounded : number();
      require(take("}") && max > 0);
    } else if (!take("*")) {
      return code;
    }
    // PCRE2 has rules of its own for repeating what may take nothing.
    require(max == 1 || shortestMatch(code) > 0);
    return repeat(std::move(code), min, max);
  }

  Code atom() {
    if (take("(")) {
      Code group = alternatives();
      require(take(")"));
      return group;
    }
    if (take("[")) return oneOf(byteClass());
    if (take(".")) return oneOf(~only(m_lineEnd));
    if (take("\\b")) return {{.kind = ScreenStep::WORD_BOUNDARY}};
    if (take("\\")) return oneOf(escape());
    // Anchors, and what makes a group special or a repeat lazy or possessive.
    require(m_rest.find_first_of("^$?*+{") != 0);
    return oneOf(only(next()));
  }

  Bytes byteClass() {
    require(!m_rest.starts_with('^'));
    Bytes bytes;
    do {
      require(!m_rest.starts_with("[:"));
      if (take("\\")) {
        bytes |= escape();
        require(!startsRange());
        continue;
      }
      const auto low = static_cast<unsigned char>(next());
      auto high = low;
      if (startsRange() && take("-")) {
        require(!m_rest.starts_with('\\'));
        high = static_cast<unsigned char>(next());
      }
      for (unsigned c = low; c <= high; ++c) bytes.set(c);
    } while (!take("]"));
    return bytes;
  }

  Bytes escape() {
    if (take("w")) return m_word;
    if (take("s")) return m_space;
    const char c = next();
    require(!isWordByte(c));
    return only(c);
  }

  unsigned number() {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(m_rest.data(), m_rest.data() + m_rest.size(), value);
    require(error == std::errc());
    m_rest.remove_prefix(static_cast<size_t>(end - m_rest.data()));
    return value;
  }

  bool startsRange() const { return m_rest.starts_with('-') && !m_rest.starts_with("-]"); }

  bool take(std::string_view text) {
    if (!m_rest.starts_with(text)) return false;
    m_rest.remove_prefix(text.size());
    return true;
  }

  char next() {
    require(!m_rest.empty());
    const char c = m_rest[0];
    m_rest.remove_prefix(1);
    return c;
  }

  static void require(bool supported) {
    if (!supported) throw Unsupported();
  }

  std::string_view m_rest;
  const char m_lineEnd;
  const Bytes m_word = bytesWhere(isWordByte);
  const Bytes m_space =
      bytesWhere([](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
};

}  // namespace

std::optional<ScreenProgram> translatePattern(std::string_view pattern, char lineEnd,
                                              size_t minLength) try {
  Code code = Parser(pattern, lineEnd).alternatives();
  if (shortestMatch(code) < minLength) return std::nullopt;
  code.push_back({.kind = ScreenStep::ACCEPT});
  return code;
} catch (const Unsupported&) {
  return std::nullopt;
}

}  // namespace quorvel::utils
