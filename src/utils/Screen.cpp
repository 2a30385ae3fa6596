#include "utils/Screen.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

namespace quorvel::utils {
namespace {

using Steps = std::vector<const ScreenStep*>;

/// Adds the steps that may take the next byte for a walker at `step`.
void collectTakers(const ScreenStep* step, Steps& takers) {
  if (step->kind == ScreenStep::FORK) {
    collectTakers(step + step->first, takers);
    if (step->second != step->first) collectTakers(step + step->second, takers);
  } else if (step->kind == ScreenStep::WORD_BOUNDARY) {
    collectTakers(step + 1, takers);
  } else if (step->kind == ScreenStep::BYTE &&
             std::count(takers.begin(), takers.end(), step) == 0) {
    takers.push_back(step);
  }
}

}  // namespace

/// One pass over one subject. Its walkers are kept in the order in which PCRE2 would try their
/// ways. One that comes to a step where another has just been is dropped, since it can only find
/// what that one finds first; so their number depends on the pattern alone.
class Screen::Search {
 public:
  Search(const Screen& screen, std::string_view subject)
      : m_screen(screen), m_subject(subject), m_visits(screen.m_program.size()) {}

  std::optional<Span> run(size_t from) {
    for (m_at = from; m_at != std::string_view::npos;) {
      advance();
      if (!m_walkers.empty()) {
        ++m_at;
      } else if (m_found) {
        break;
      } else {
        m_at = m_screen.nextOpening(m_subject, m_at + 1);
      }
    }
    return m_found;
  }

 private:
  /// A match in the making, whose last byte `step` took.
  struct Walker {
    const ScreenStep* step;
    unsigned spare;
    size_t start;
  };
  struct Visit {
    size_t at = std::string_view::npos;
    unsigned spare = 0;
  };

  /// Moves all walkers over the byte at m_at. One that accepts ends those that rank behind it.
  void advance() {
    m_previous.swap(m_walkers);
    m_walkers.clear();
    for (const auto& [step, spare, start] : m_previous) {
      if (spare > 0) take(step, spare - 1, start);
      if (walk(step + 1, start)) return;
    }
    if (!m_found && m_at + kOpeningLength <= m_subject.size() &&
        m_screen.mayOpen(&m_subject[m_at])) {
      walk(m_screen.m_program.data(), m_at);
    }
  }

  /// Follows every way from `step` up to its next byte. True when one of them accepts.
  bool walk(const ScreenStep* step, size_t start) {
    for (;;) {
      switch (step->kind) {
        case ScreenStep::BYTE: take(step, step->spare, start); return false;
        case ScreenStep::ACCEPT: m_found = Span{start, m_at}; return true;
        case ScreenStep::WORD_BOUNDARY:
          if (isWordAt(m_at - 1) == isWordAt(m_at)) return false;
          ++step;
          break;
        case ScreenStep::FORK:
          if (!visit(step, 0)) return false;
          if (step->first != step->second && walk(step + step->first, start)) return true;
          step += step->second;
          break;
      }
    }
  }

  void take(const ScreenStep* step, unsigned spare, size_t start) {
    if (m_at < m_subject.size() && step->bytes[static_cast<unsigned char>(m_subject[m_at])] &&
        visit(step, spare)) {
      m_walkers.push_back({step, spare, start});
    }
  }

  /// False when a walker with at least as much to spare has been here at this byte.
  bool visit(const ScreenStep* step, unsigned spare) {
    Visit& last = m_visits[static_cast<size_t>(step - m_screen.m_program.data())];
    if (last.at == m_at && last.spare >= spare) return false;
    last = {m_at, spare};
    return true;
  }

  bool isWordAt(size_t at) const { return at < m_subject.size() && isWordByte(m_subject[at]); }

  const Screen& m_screen;
  const std::string_view m_subject;
  size_t m_at = 0;
  std::vector<Walker> m_walkers, m_previous;
  std::vector<Visit> m_visits;
  std::optional<Span> m_found;
};

std::unique_ptr<Screen> Screen::create(std::string_view pattern, char lineEnd) {
  auto program = translatePattern(pattern, lineEnd, kOpeningLength);
  return std::unique_ptr<Screen>(program ? new Screen(std::move(*program)) : nullptr);
}

Screen::Screen(ScreenProgram program) : m_program(std::move(program)) {
  Steps openers;
  collectTakers(m_program.data(), openers);
  uint32_t bit = 1;
  for (const ScreenStep* opener : openers) {
    Steps takers{opener};
    for (auto& opening : m_openings) {
      std::bitset<256> bytes;
      Steps following;
      for (const ScreenStep* step : takers) {
        bytes |= step->bytes;
        if (step->spare > 0) collectTakers(step, following);
        collectTakers(step + 1, following);
      }
      for (size_t c = 0; c < bytes.size(); ++c) opening[c] |= bytes[c] ? bit : 0;
      takers = std::move(following);
    }
    // Openers that have to share a bit merely let more through.
    bit = std::rotl(bit, 1);
  }
}

std::optional<Screen::Span> Screen::find(std::string_view subject) const {
  const size_t from = nextOpening(subject, 0);
  if (from == std::string_view::npos) return std::nullopt;
  return Search(*this, subject).run(from);
}

inline bool Screen::mayOpen(const char* text) const {
  const auto openers = [&](size_t n) { return m_openings[n][static_cast<unsigned char>(text[n])]; };
  static_assert(kOpeningLength == 4);
  return (openers(0) & openers(1) & openers(2) & openers(3)) != 0;
}

size_t Screen::nextOpening(std::string_view subject, size_t at) const {
  for (; at + kOpeningLength <= subject.size(); ++at) {
    if (mayOpen(&subject[at])) return at;
  }
  return std::string_view::npos;
}

}  // namespace quorvel::utils
