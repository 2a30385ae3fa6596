#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "policy/document/BasePolicy.h"
#include "policy/document/SectionIndex.h"
#include "report/Report.h"

namespace quorvel::policy {

/// A rule as it takes part in one check: a section that blocks overrides the rule's own result.
struct ActiveRule {
  const BasePolicy* policy;
  types::QUORVEL_REPORT_TYPE result;
};

/// The rules of one check: one section of the function's document, then the same section of the
/// account's, ordered as the section's process-wide default has it. Either may be missing.
struct ActiveRules {
  const SectionIndex* function = nullptr;
  const SectionIndex* account = nullptr;
  bool sectionBlocks = false;
};

/// The decision rule: the first deny rule that the event violates decides, unless an allow rule
/// overrides it; failing that, the first report rule does. Of all the rules of a section it tries
/// only those that the section's index finds for the event, besides whitelists, in the order in
/// which they would be tried one by one.
///
/// A handler lives for one check on one thread, inside open() or connect(). It copies nothing:
/// the identity, the rules and the event's fields must outlive it.
class BaseHandler {
 public:
  using Result = types::QUORVEL_REPORT_TYPE;
  /// Gives the invocation's aggregate report, or null. Asked only when there is an item for it.
  using Aggregate = std::function<std::shared_ptr<logger::Report>()>;

  virtual ~BaseHandler() = default;

  /// Decides and reports. A result whose item was not sent counts as NONE.
  Result applyPolicy(const Aggregate& aggregate, types::REPORTING_MODE mode) const;
  /// Decides only, and remembers the deciding rule for printReport().
  Result evaluatePolicy(bool ignoreWhitelist) const;
  /// Sends the item for what evaluatePolicy() returned.
  bool printReport(const Aggregate& aggregate, types::REPORTING_MODE mode, Result result) const;
  /// Whether an allow rule passes the event; without `canOverride`, only an admin's counts.
  bool canAllowRule(bool canOverride, bool ignoreWhitelist) const;
  /// Sends the item of the first report rule.
  bool reportPolicy(logger::Report& report) const;

 protected:
  using Text = const std::string&;

  BaseHandler(const logger::ReportInfo& info, ActiveRules rules) : m_info(info), m_rules(rules) {}

  /// The text that patterns are matched against.
  virtual const std::string& input() const = 0;
  /// Builds the event's item and sends it through `report`.
  virtual bool sendReport(const ActiveRule& rule, logger::Report& report) const = 0;
  virtual bool shouldApply(const BasePolicy& /*rule*/) const { return true; }
  virtual bool shouldIgnoreCase() const { return false; }
  virtual bool shouldConsiderFilePath() const { return false; }
  /// The matcher over a rule's patterns; made once per rule, for its section's handler.
  virtual std::unique_ptr<BaseMatcher> createMatcher(Text patternType,
                                                     const Match::Texts& patterns) const;

  /// Stands in for the fields of an event that a handler was made without.
  static Text none();
  /// The allow rules that apply to the function, in the order in which they are tried.
  std::vector<const BasePolicy*> allowRules() const;

  const logger::ReportInfo& m_info;
  const ActiveRules m_rules;

 private:
  using Position = SectionIndex::Position;
  static constexpr size_t kParts = 2;

  bool sendReport(const ActiveRule& rule, types::REPORTING_MODE mode) const;

  const SectionIndex* part(size_t index) const {
    return index == 0 ? m_rules.function : m_rules.account;
  }
  /// The positions of the rules of an indexed part that have a pattern matching input().
  const std::vector<Position>& matchesOf(size_t index) const;
  /// Whether the rule at `position` of a part lets the event pass.
  bool passes(size_t index, Position position, bool ignoreWhitelist) const;
  bool allowedBy(size_t index, Position position, bool canOverride, bool ignoreWhitelist) const;
  /// The deny rule that decides, if any.
  std::optional<ActiveRule> matchRules(bool ignoreWhitelist) const;
  std::optional<ActiveRule> violatedIn(size_t index, bool ignoreWhitelist) const;
  /// The first report rule for which `applies` holds.
  template <typename Applies>
  std::optional<ActiveRule> firstReport(Applies applies) const;
  bool inScope(const BasePolicy& rule) const { return rule.isValidScope(m_info.functionId); }

  static bool shouldAllow(const Match& match, bool matched, bool ignoreWhitelist);
  static bool handleText(const Match& match, bool matched) { return matched == match.allows(); }
  static bool handleWildcard(const Match& match, bool matched) {
    return handleText(match, matched);
  }
  /// A deny rule lets through just what it lists. An allow rule passes everything.
  static bool handleWhitelist(const Match& match, bool matched) {
    return matched || match.allows();
  }

  mutable std::optional<ActiveRule> m_matchedDeny;
  mutable std::optional<ActiveRule> m_matchedReport;
  mutable std::array<std::optional<std::vector<Position>>, kParts> m_matches;
  /// canAllowRule() by its two flags: the answer depends on nothing else.
  mutable std::optional<bool> m_allowed[2][2];
};

}  // namespace quorvel::policy
