#include "policy/handlers/BaseHandler.h"

#include <algorithm>

#include "utils/Immortal.h"

namespace quorvel::policy {
namespace {

utils::Immortal<std::string> g_noText;

}  // namespace

BaseHandler::Text BaseHandler::none() { return *g_noText; }

BaseHandler::Result BaseHandler::applyPolicy(const Aggregate& aggregate,
                                             types::REPORTING_MODE mode) const {
  const Result result = evaluatePolicy(false);
  return printReport(aggregate, mode, result) ? result : types::NONE;
}

BaseHandler::Result BaseHandler::evaluatePolicy(bool ignoreWhitelist) const {
  m_matchedDenyIndex = matchRules(ignoreWhitelist);
  if (m_matchedDenyIndex != kNoRule) return m_rules.deny[m_matchedDenyIndex].result;
  // The patterns of a report rule play no part: it reports its whole section.
  m_matchedReportIndex = shouldApply(m_rules.report);
  return m_matchedReportIndex != kNoRule ? types::REPORT : types::NONE;
}

size_t BaseHandler::matchRules(bool ignoreWhitelist) const {
  for (size_t index = 0; index < m_rules.deny.size(); ++index) {
    const BasePolicy& rule = *m_rules.deny[index].policy;
    if (!rule.m_match || !shouldApply(rule) || shouldAllow(rule, ignoreWhitelist)) continue;
    const bool canOverride = rule.m_match->m_canOverride == Match::m_canOverrideTrueName;
    if (!canAllowRule(canOverride, ignoreWhitelist)) return index;
  }
  return kNoRule;
}

size_t BaseHandler::shouldApply(std::span<const ActiveRule> rules) const {
  for (size_t index = 0; index < rules.size(); ++index) {
    if (shouldApply(*rules[index].policy)) return index;
  }
  return kNoRule;
}

bool BaseHandler::canAllowRule(bool canOverride, bool ignoreWhitelist) const {
  return std::any_of(m_rules.allow.begin(), m_rules.allow.end(), [&](const ActiveRule& rule) {
    const Match* match = rule.policy->m_match.get();
    return match && (canOverride || match->m_creator == Match::m_creatorAdminName) &&
           shouldAllow(*rule.policy, ignoreWhitelist);
  });
}

bool BaseHandler::shouldAllow(const BasePolicy& rule, bool ignoreWhitelist) const {
  const Match& match = *rule.m_match;
  const BaseMatcher* matcher =
      match.matcher([&] { return createMatcher(match.m_patternType, match.m_patterns); });
  return !matcher || shouldAllow(match, matcher->match(input()), ignoreWhitelist);
}

bool BaseHandler::shouldAllow(const Match& match, bool matched, bool ignoreWhitelist) {
  const std::string_view type = match.m_patternType;
  if (type == Match::m_patternWildcardName) return handleWildcard(match, matched);
  if (type == Match::m_patternTextName) return handleText(match, matched);
  return type != Match::m_patternWhitelistName || ignoreWhitelist ||
         handleWhitelist(match, matched);
}

std::unique_ptr<BaseMatcher> BaseHandler::createMatcher(Text patternType,
                                                        const Match::Texts& patterns) const {
  return MatcherFactory::createMatcher(patternType, patterns, shouldIgnoreCase(),
                                       shouldConsiderFilePath());
}

bool BaseHandler::printReport(const Aggregate& aggregate, types::REPORTING_MODE mode,
                              Result result) const {
  if (result == types::NONE) return true;
  if (result != types::REPORT) return sendReport(m_rules.deny[m_matchedDenyIndex], mode);
  const ActiveRule& rule = m_rules.report[m_matchedReportIndex];
  const auto report = aggregate();
  return report ? sendReport(rule, *report) : sendReport(rule, mode);
}

bool BaseHandler::sendReport(const ActiveRule& rule, types::REPORTING_MODE mode) const {
  logger::Report report(m_info, mode, false);
  return sendReport(rule, report);
}

bool BaseHandler::reportPolicy(logger::Report& report) const {
  return !m_rules.report.empty() && sendReport(m_rules.report.front(), report);
}

}  // namespace quorvel::policy
