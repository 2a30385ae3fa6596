#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "logger/report/Report.h"
#include "policy/document/BasePolicy.h"

namespace quorvel::policy {

/// A rule as it takes part in one check: a section that blocks overrides the rule's own result.
struct ActiveRule {
  const BasePolicy* policy;
  types::QUORVEL_REPORT_TYPE result;
};

/// The rules of one check, each list in the order in which its rules are tried.
struct ActiveRules {
  std::span<const ActiveRule> report{}, allow{}, deny{};
};

/// The decision rule: the first deny rule that the event violates decides, unless an allow rule
/// overrides it; failing that, the first report rule does.
///
/// A handler lives for one check on one thread, inside open() or connect(). It copies nothing:
/// the identity, the rules and the event's fields must outlive it.
class BaseHandler {
 public:
  using Result = types::QUORVEL_REPORT_TYPE;
  /// Gives the invocation's aggregate report, or null. Asked only when there is an item for it.
  using Aggregate = std::function<std::shared_ptr<logger::Report>()>;

  static constexpr size_t kNoRule = ~size_t{0};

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

  const logger::ReportInfo& m_info;
  const ActiveRules m_rules;

 private:
  bool sendReport(const ActiveRule& rule, types::REPORTING_MODE mode) const;

  size_t matchRules(bool ignoreWhitelist) const;
  size_t shouldApply(std::span<const ActiveRule> rules) const;
  bool shouldAllow(const BasePolicy& rule, bool ignoreWhitelist) const;
  static bool shouldAllow(const Match& match, bool matched, bool ignoreWhitelist);
  static bool handleText(const Match& match, bool matched) { return matched == match.allows(); }
  static bool handleWildcard(const Match& match, bool matched) {
    return handleText(match, matched);
  }
  /// A deny rule lets through just what it lists. An allow rule passes everything.
  static bool handleWhitelist(const Match& match, bool matched) {
    return matched || match.allows();
  }

  mutable size_t m_matchedDenyIndex = kNoRule;
  mutable size_t m_matchedReportIndex = kNoRule;
};

}  // namespace quorvel::policy
