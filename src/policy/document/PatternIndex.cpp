#include "policy/document/PatternIndex.h"

#include <fnmatch.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>

#include "utils/CommonUtils.h"

namespace quorvel::policy {
namespace {

uint64_t slotOf(uint32_t state, unsigned char byte) {
  // Fibonacci hashing of the pair; the mask takes the high bits' mix down to the table.
  const uint64_t key = (uint64_t{state} << 8) | byte;
  return (key * 0x9E3779B97F4A7C15ULL) >> 20;
}

void append(std::vector<PatternIndex::Tag>& tags, const std::vector<PatternIndex::Tag>& more) {
  tags.insert(tags.end(), more.begin(), more.end());
}

}  // namespace

PatternIndex::Runs PatternIndex::literalRuns(std::string_view pattern) {
  Runs runs;
  size_t start = 0;
  const auto endRun = [&](size_t end) {
    if (end > start) runs.push_back(pattern.substr(start, end - start));
  };
  for (size_t at = 0; at < pattern.size();) {
    const char c = pattern[at];
    if (c != '*' && c != '?' && c != '\\' && c != '[') {
      ++at;
      continue;
    }
    endRun(at);
    if (c == '\\') {
      // The quoted character is literal, but taking it as any character is safe.
      at += 2;
    } else if (c == '[') {
      const size_t end = bracketEnd(pattern, at);
      // What fnmatch() makes of a bracket that this cannot read is left to it.
      if (end == std::string_view::npos) return runs;
      at = end + 1;
    } else {
      ++at;
    }
    start = at;
  }
  endRun(pattern.size());
  return runs;
}

size_t PatternIndex::bracketEnd(std::string_view pattern, size_t open) {
  size_t at = open + 1;
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) ++at;
  // The first member may be a "]"; classes, equivalences and quotes are not read here.
  for (bool first = true; at < pattern.size(); ++at, first = false) {
    const char c = pattern[at];
    if (c == '[' || c == '\\') return std::string_view::npos;
    if (c == ']' && !first) return at;
  }
  return std::string_view::npos;
}

std::string PatternIndex::folded(const std::string& text) const {
  return m_ignoreCase ? utils::CommonUtils::toLower(text) : text;
}

void PatternIndex::add(Tag tag, bool wildcards, const std::vector<std::string>& patterns) {
  for (const auto& original : patterns) {
    std::string pattern = folded(original);
    if (!wildcards) {
      m_texts[std::move(pattern)].push_back(tag);
      continue;
    }
    // fnmatch() reads both sides as C strings.
    pattern.resize(std::strlen(pattern.c_str()));
    // A wildcard without a special character matches just its own text.
    if (pattern.find_first_of("*?[\\") == std::string::npos) {
      m_literals[std::move(pattern)].push_back(tag);
      continue;
    }
    const auto [found, added] =
        m_wildcardOf.try_emplace(pattern, static_cast<uint32_t>(m_wildcards.size()));
    if (added) m_wildcards.push_back({std::move(pattern), {}});
    m_wildcards[found->second].tags.push_back(tag);
  }
}

void PatternIndex::build() {
  // Tags come in ascending order, but a rule may list one pattern twice.
  const auto dedupe = [](std::vector<Tag>& tags) {
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  };
  for (auto& [text, tags] : m_texts) dedupe(tags);
  for (auto& [text, tags] : m_literals) dedupe(tags);
  for (auto& wildcard : m_wildcards) dedupe(wildcard.tags);
  m_wildcardOf = {};

  // The rarest run of each wildcard; of runs equally rare, the longest.
  std::unordered_map<std::string_view, uint32_t> uses;
  std::vector<Runs> runsOf;
  for (const auto& wildcard : m_wildcards) {
    runsOf.push_back(literalRuns(wildcard.pattern));
    for (const auto run : runsOf.back()) ++uses[run];
  }
  std::vector<std::string_view> keys;
  std::unordered_map<std::string_view, uint32_t> keyIds;
  std::vector<uint32_t> keyOf(m_wildcards.size(), UINT32_MAX);
  for (uint32_t id = 0; id < m_wildcards.size(); ++id) {
    const Runs& runs = runsOf[id];
    if (runs.empty()) {
      m_always.push_back(id);
      continue;
    }
    const auto rarest = std::min_element(runs.begin(), runs.end(), [&](auto a, auto b) {
      return uses[a] != uses[b] ? uses[a] < uses[b] : a.size() > b.size();
    });
    const auto [found, added] = keyIds.try_emplace(*rarest, static_cast<uint32_t>(keys.size()));
    if (added) keys.push_back(*rarest);
    keyOf[id] = found->second;
  }

  // The trie of the keys, then its fallbacks.
  std::vector<std::vector<std::pair<unsigned char, uint32_t>>> children(1);
  std::vector<uint32_t> stateOfKey;
  for (const auto key : keys) {
    uint32_t state = 0;
    for (const unsigned char byte : key) {
      auto& moves = children[state];
      const auto move =
          std::find_if(moves.begin(), moves.end(), [&](auto& m) { return m.first == byte; });
      if (move != moves.end()) {
        state = move->second;
        continue;
      }
      const auto added = static_cast<uint32_t>(children.size());
      moves.emplace_back(byte, added);
      children.emplace_back();
      state = added;
    }
    stateOfKey.push_back(state);
  }
  linkStates(children);

  std::vector<uint32_t> endCount(children.size() + 1, 0);
  for (uint32_t id = 0; id < m_wildcards.size(); ++id) {
    if (keyOf[id] != UINT32_MAX) ++endCount[stateOfKey[keyOf[id]] + 1];
  }
  m_endedFrom.assign(children.size() + 1, 0);
  for (size_t state = 0; state < children.size(); ++state) {
    m_endedFrom[state + 1] = m_endedFrom[state] + endCount[state + 1];
  }
  m_ended.resize(m_endedFrom.back());
  std::vector<uint32_t> filled(m_endedFrom.begin(), m_endedFrom.end() - 1);
  for (uint32_t id = 0; id < m_wildcards.size(); ++id) {
    if (keyOf[id] != UINT32_MAX) m_ended[filled[stateOfKey[keyOf[id]]]++] = id;
  }
  m_nextEnd.assign(children.size(), 0);
  // Breadth first, so that a state's fallback has its own link already.
  std::deque<uint32_t> queue{0};
  while (!queue.empty()) {
    const uint32_t state = queue.front();
    queue.pop_front();
    for (const auto& [byte, child] : children[state]) queue.push_back(child);
    if (state == 0) continue;
    const uint32_t fallback = m_fallback[state];
    m_nextEnd[state] =
        m_endedFrom[fallback] != m_endedFrom[fallback + 1] ? fallback : m_nextEnd[fallback];
  }
}

void PatternIndex::linkStates(
    const std::vector<std::vector<std::pair<unsigned char, uint32_t>>>& children) {
  size_t moves = 0;
  for (const auto& list : children) moves += list.size();
  // At most half full, so that a look-up seldom probes more than a slot or two.
  const uint64_t slots = std::bit_ceil(std::max<uint64_t>(16, moves * 2));
  m_moves.assign(slots, Move{});
  m_moveMask = slots - 1;
  for (uint32_t state = 0; state < children.size(); ++state) {
    for (const auto& [byte, child] : children[state]) addMove(state, byte, child);
  }

  m_fallback.assign(children.size(), 0);
  std::deque<uint32_t> queue;
  for (const auto& [byte, child] : children[0]) queue.push_back(child);
  while (!queue.empty()) {
    const uint32_t state = queue.front();
    queue.pop_front();
    for (const auto& [byte, child] : children[state]) {
      uint32_t fallback = m_fallback[state];
      uint32_t target = next(fallback, byte);
      while (target == 0 && fallback != 0) {
        fallback = m_fallback[fallback];
        target = next(fallback, byte);
      }
      m_fallback[child] = target;
      queue.push_back(child);
    }
  }
}

void PatternIndex::addMove(uint32_t from, unsigned char byte, uint32_t to) {
  for (uint64_t slot = slotOf(from, byte) & m_moveMask;; slot = (slot + 1) & m_moveMask) {
    if (m_moves[slot].to == 0) {
      m_moves[slot] = {from, to, byte};
      return;
    }
  }
}

uint32_t PatternIndex::next(uint32_t state, unsigned char byte) const {
  if (m_moves.empty()) return 0;
  for (uint64_t slot = slotOf(state, byte) & m_moveMask;; slot = (slot + 1) & m_moveMask) {
    const Move& move = m_moves[slot];
    if (move.to == 0) return 0;
    if (move.from == state && move.byte == byte) return move.to;
  }
}

void PatternIndex::match(const std::string& text, std::vector<Tag>& tags) const {
  if (m_ignoreCase) {
    matchFolded(folded(text), tags);
  } else {
    matchFolded(text, tags);
  }
}

void PatternIndex::matchFolded(const std::string& text, std::vector<Tag>& tags) const {
  const auto add = [&](const auto& map, const std::string& key) {
    if (const auto found = map.find(key); found != map.end()) append(tags, found->second);
  };
  add(m_texts, text);
  // fnmatch() sees a text up to its first null byte.
  const size_t length = std::strlen(text.c_str());
  const bool whole = length == text.size();
  const std::string shortened = whole ? std::string() : text.substr(0, length);
  const std::string& seen = whole ? text : shortened;
  add(m_literals, seen);

  // The states at which a run ends, each taken once however often its run occurs: there are at
  // most as many at one byte as the longest run has bytes.
  std::vector<uint32_t> ends;
  if (!m_ended.empty()) {
    uint32_t state = 0;
    for (const unsigned char byte : seen) {
      uint32_t target = next(state, byte);
      while (target == 0 && state != 0) {
        state = m_fallback[state];
        target = next(state, byte);
      }
      state = target;
      const bool endsHere = m_endedFrom[state] != m_endedFrom[state + 1];
      for (uint32_t ended = endsHere ? state : m_nextEnd[state]; ended != 0;
           ended = m_nextEnd[ended]) {
        ends.push_back(ended);
      }
    }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  }
  // Each wildcard has one run, so none is tried twice.
  std::vector<uint32_t> tried = m_always;
  for (const uint32_t ended : ends) {
    tried.insert(tried.end(), m_ended.begin() + m_endedFrom[ended],
                 m_ended.begin() + m_endedFrom[ended + 1]);
  }
  if (!tried.empty()) {
    for (const uint32_t id : tried) {
      const Wildcard& wildcard = m_wildcards[id];
      if (fnmatch(wildcard.pattern.c_str(), seen.c_str(), m_pathFlag ? FNM_PATHNAME : 0) == 0) {
        append(tags, wildcard.tags);
      }
    }
  }
  // Each source gives its tags in order, but the sources follow one another.
  if (tags.size() > 1) {
    std::sort(tags.begin(), tags.end());
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  }
}

}  // namespace quorvel::policy
