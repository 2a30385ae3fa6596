#include "policy/handlers/IOHandler.h"

#include <algorithm>

#include "log/Log.h"
#include "policy/detector/SqlCheck.h"
#include "policy/document/RuleKinds.h"
#include "report/ReportItems.h"

namespace quorvel::policy {

/// Asks the handler's allow rules, in their order, about each hit of one search.
class IOHandler::Excuser final : public MacroMatcher::Excuser {
 public:
  Excuser(const IOHandler& handler, const std::vector<const BasePolicy*>& rules)
      : m_handler(handler), m_rules(rules) {}

  Excuse excuse(const std::string& event, const std::string& /*matched*/,
                const std::string& fingerprint) const override {
    for (const BasePolicy* rule : m_rules) {
      if (const Excuse excuse = m_handler.shouldAllow(*rule, event, fingerprint);
          excuse != Excuse::NONE) {
        m_excused = true;
        return excuse;
      }
    }
    return Excuse::NONE;
  }

  /// Whether some hit was excused.
  bool excused() const { return m_excused; }

 private:
  const IOHandler& m_handler;
  const std::vector<const BasePolicy*>& m_rules;
  mutable bool m_excused = false;
};

IOHandler::IOHandler(const logger::ReportInfo& info, ActiveRules rules, Text type, Text input,
                     Text output, Text defaultResult, Patterns blockPatterns,
                     Patterns regexPatterns)
    : BaseHandler(info, rules),
      m_type(type),
      m_input(input),
      m_output(output),
      m_defaultResult(defaultResult),
      m_blockPatterns(blockPatterns),
      m_regexPatterns(regexPatterns) {}

const std::string& IOHandler::input() const {
  return m_type == IO::m_ioTypeInput ? m_input : m_output;
}

IOHandler::Result IOHandler::applyPolicy(bool report, types::REPORTING_MODE mode) const {
  std::string matched;
  std::string patternId;
  const std::string event = matchRules(matched, patternId);
  if (event.empty()) return types::NONE;

  // libinjection names no place in the data.
  if (matched.empty()) matched = input();
  if (matched.size() > reportStringMaxSize) {
    matched.resize(reportStringMaxSize);
    matched += "...";
    YUX_DEBUG(1410) << matched;
  }
  if (report) {
    logger::Report(m_info, mode, false)
        .send(logger::IOReport::create(m_info, m_defaultResult, event, matched, patternId));
    YUX_DEBUG(1406) << event;
  }
  return m_defaultResult == BasePolicy::m_alertTypeName ? types::ALERT : types::BLOCK;
}

std::string IOHandler::matchRules(std::string& matched, std::string& patternId) const {
  const auto candidates = getAllowPolicies();
  // A policy opts in to having output inspected by giving it a rule.
  if (m_type == IO::m_ioTypeOutput && candidates.empty()) {
    YUX_DEBUG(1408);
    return {};
  }
  // An excuse covers the hit that it names, so the search goes on behind it: the input passes
  // only when every hit is excused.
  const Excuser excuser(*this, candidates);
  std::string event = MacroMatcher::create()->match(input(), matched, patternId, excuser);
  if (event.empty()) {
    if (!excuser.excused()) YUX_DEBUG(1401);
    return {};
  }
  if (candidates.empty()) YUX_DEBUG(1400) << "type: " << m_type;
  return event;
}

std::vector<const BasePolicy*> IOHandler::getAllowPolicies() const {
  std::vector<const BasePolicy*> rules;
  for (const BasePolicy* rule : allowRules()) {
    if (rule->m_type == m_type) rules.push_back(rule);
  }
  return rules;
}

IOHandler::Excuse IOHandler::shouldAllow(const BasePolicy& rule, Text event, Text patternId) const {
  const Match* match = rule.m_match.get();
  if (!match) {
    YUX_DEBUG(1402);
    return Excuse::NONE;
  }
  // A fingerprint names one SQL injection that was looked at and found harmless; the SQL step
  // leaves it also where a later detector hits, which it says nothing about. A text that spent
  // the SQL step's bound has none, and excusing it would let in any attack padded past the bound.
  if (event == MacroMatcher::toMatchedType(MacroMatcher::m_sqlInjection) && !patternId.empty() &&
      patternId != SqlCheck::kOverBudget && patternId == match->m_patternId) {
    YUX_DEBUG(1403) << patternId;
    return Excuse::HIT;
  }
  for (const auto& feature : match->m_features) {
    if (MacroMatcher::toMatchedType(feature) != event) continue;
    YUX_DEBUG(1404) << feature;
    return Excuse::HIT;
  }
  const auto& patterns = match->m_patterns;
  if (std::find(patterns.begin(), patterns.end(), input()) != patterns.end()) {
    YUX_DEBUG(1405) << input();
    return Excuse::INPUT;
  }
  YUX_DEBUG(1407);
  return Excuse::NONE;
}

bool IOHandler::matchBlockPatterns(Text data) const {
  return std::any_of(m_blockPatterns.begin(), m_blockPatterns.end(),
                     [&](Text pattern) { return data.find(pattern) != std::string::npos; });
}

bool IOHandler::matchRegexPatterns(Text data) const {
  std::string matched;
  return std::any_of(m_regexPatterns.begin(), m_regexPatterns.end(), [&](Text pattern) {
    return utils::RegEx::create(pattern)->match(data, matched);
  });
}

}  // namespace quorvel::policy
