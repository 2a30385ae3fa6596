#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "policy/document/BasePolicy.h"
#include "policy/document/PatternIndex.h"

namespace quorvel::policy {

/// One section of a document as its checks take it, worked out once when the document is made:
/// the order in which its allow and deny rules are tried under either process-wide section
/// default, its report rules, and an index over the patterns of its rules. What depends on the
/// function being checked, the scope of a rule, is left to the check, which asks it only of the
/// rules that an event reaches.
///
/// Owned by its document, whose rule list it points into; checks on any thread read it without a
/// lock.
class SectionIndex {
 public:
  using Rules = std::vector<std::shared_ptr<const BasePolicy>>;
  /// The place of a rule in its section's list.
  using Position = PatternIndex::Tag;
  static constexpr uint32_t kNone = UINT32_MAX;

  /// An allow or deny rule where a check tries it, with the result that it gives there.
  struct Placed {
    Position position;
    types::QUORVEL_REPORT_TYPE result;
  };

  /// The section's allow and deny rules under one of the two section defaults.
  struct Order {
    /// The rules that block, then those that alert, each in the order of the section.
    std::vector<Placed> deny, allow;
    /// By position: the place of the rule in `deny`, or kNone.
    std::vector<uint32_t> denyPlace;
    /// By position: whether the rule is in `allow`.
    std::vector<bool> allows;
    /// The places in `deny` of whitelists, which fire on what they do not match; ascending.
    std::vector<uint32_t> whitelists;
    /// The rules of `allow` that pass every event whatever they match.
    std::vector<Position> passing;
  };

  /// `section` is the list's number in its document. `rules` must outlive the index.
  SectionIndex(const Rules& rules, unsigned section);

  const BasePolicy& rule(Position position) const { return *(*m_rules)[position]; }
  const Order& order(bool sectionBlocks) const { return m_orders[sectionBlocks ? 1 : 0]; }
  /// The rules whose result is "report", in the order of the section.
  const std::vector<Position>& reports() const { return m_reports; }
  /// Allow and deny rules without a result, which a check under the section's own results
  /// leaves out.
  const std::vector<Position>& unplaced() const { return m_unplaced; }

  /// Whether match() knows the section's patterns. Where it does not, each rule's own matcher
  /// is asked in turn.
  bool indexed() const { return m_patterns.has_value(); }
  /// Appends the positions of the rules that have a pattern that matches `input`, ascending.
  void match(const std::string& input, std::vector<Position>& positions) const {
    m_patterns->match(input, positions);
  }

 private:
  void place(Position position, bool sectionBlocks);

  const Rules* m_rules;
  std::array<Order, 2> m_orders;
  std::vector<Position> m_reports, m_unplaced;
  std::optional<PatternIndex> m_patterns;
};

}  // namespace quorvel::policy
