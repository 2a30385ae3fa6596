#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel::policy {

/// Tells which of many rules have a pattern that a text matches, without trying each rule. Exact
/// texts are found by hash. Every text that a wildcard matches holds each literal run of the
/// wildcard (the text between its "*", "?", quotes and brackets), so one run of each, the rarest,
/// goes into one automaton that finds all of them in a single pass over the text; only the
/// wildcards whose run it found are then tried, with fnmatch() and the flags of the rules' own
/// matchers. A wildcard without a literal run is always tried.
///
/// Built by one thread along with its document, then read by the checks of any thread at once.
class PatternIndex {
 public:
  /// Who the patterns belong to: the place of a rule in its section.
  using Tag = uint32_t;

  /// With the two flags that the matchers of the section's handler have.
  PatternIndex(bool ignoreCase, bool pathFlag) : m_ignoreCase(ignoreCase), m_pathFlag(pathFlag) {}

  /// The patterns of one rule: wildcards as fnmatch() reads them, or else texts. Rules come in
  /// ascending order of their tags.
  void add(Tag tag, bool wildcards, const std::vector<std::string>& patterns);
  /// Makes the automaton; nothing is added afterwards.
  void build();

  /// Appends the tags of the rules with a pattern that matches `text`, in ascending order and
  /// each once, to `tags`, which starts empty.
  void match(const std::string& text, std::vector<Tag>& tags) const;

 private:
  /// One wildcard, which any number of rules may share.
  struct Wildcard {
    std::string pattern;
    std::vector<Tag> tags;
  };
  /// One move of the automaton: from a state, on a byte, to a state. A free slot has `to` 0,
  /// since no move leads back to the start.
  struct Move {
    uint32_t from = 0;
    uint32_t to = 0;
    unsigned char byte = 0;
  };
  using Runs = std::vector<std::string_view>;

  /// The texts that every text that `pattern` matches holds, as fnmatch() reads it.
  static Runs literalRuns(std::string_view pattern);
  /// The place of the "]" that closes the bracket expression at `open`, or npos.
  static size_t bracketEnd(std::string_view pattern, size_t open);
  std::string folded(const std::string& text) const;
  void matchFolded(const std::string& text, std::vector<Tag>& tags) const;
  uint32_t next(uint32_t state, unsigned char byte) const;
  void addMove(uint32_t from, unsigned char byte, uint32_t to);
  void makeStates(const std::vector<uint32_t>& keyOf);
  void linkStates(const std::vector<std::vector<std::pair<unsigned char, uint32_t>>>& children);

  const bool m_ignoreCase;
  const bool m_pathFlag;
  /// Text patterns, compared whole, and wildcards without a special character, compared as the C
  /// strings that fnmatch() would see.
  std::unordered_map<std::string, std::vector<Tag>> m_texts, m_literals;
  std::vector<Wildcard> m_wildcards;
  /// Where each wildcard's pattern is in m_wildcards, while adding.
  std::unordered_map<std::string, uint32_t> m_wildcardOf;
  /// Wildcards without a literal run.
  std::vector<uint32_t> m_always;

  // The automaton over the chosen runs. State 0 is the start.
  std::vector<Move> m_moves;
  uint64_t m_moveMask = 0;
  /// Per state: where to go on a byte that has no move, and the nearest state along that chain
  /// at which a run ends (0 for none).
  std::vector<uint32_t> m_fallback, m_nextEnd;
  /// Per state, the range of m_ended that holds the wildcards whose run ends there.
  std::vector<uint32_t> m_endedFrom;
  std::vector<uint32_t> m_ended;
};

}  // namespace quorvel::policy
