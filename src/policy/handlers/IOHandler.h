#pragma once

#include <span>
#include <string>
#include <vector>

#include "policy/detector/MacroMatcher.h"
#include "policy/handlers/BaseHandler.h"

namespace quorvel::policy {

/// Decides a function's input or output by looking for an attack in it. Rules cannot forbid
/// anything here; allow rules excuse what the detector finds.
class IOHandler final : public BaseHandler {
 public:
  using Patterns = std::span<const std::string>;

  /// The most of the data that goes into an item.
  static constexpr unsigned reportStringMaxSize = 6048;

  IOHandler(const logger::ReportInfo& info, ActiveRules rules, Text type, Text input, Text output,
            Text defaultResult, Patterns blockPatterns = {}, Patterns regexPatterns = {});

  /// The result does not depend on whether the item could be sent.
  Result applyPolicy(bool report, types::REPORTING_MODE mode) const;
  /// The event of the first hit that no rule excused, or an empty text; `matched` and `patternId`
  /// are that hit's.
  std::string matchRules(std::string& matched, std::string& patternId) const;

  bool matchPatterns(Text data) const {
    return matchBlockPatterns(data) || matchRegexPatterns(data);
  }
  bool matchBlockPatterns(Text data) const;
  bool matchRegexPatterns(Text data) const;

 private:
  const std::string& input() const override;
  /// The item belongs to no rule, so applyPolicy() sends it itself.
  bool sendReport(const ActiveRule& /*rule*/, logger::Report& /*report*/) const override {
    return false;
  }
  using Excuse = MacroMatcher::Excuse;
  class Excuser;

  std::vector<const BasePolicy*> getAllowPolicies() const;
  /// What one rule excuses of a hit with this event and fingerprint.
  Excuse shouldAllow(const BasePolicy& rule, Text event, Text patternId) const;

  Text m_type, m_input, m_output, m_defaultResult;
  Patterns m_blockPatterns, m_regexPatterns;
};

}  // namespace quorvel::policy
