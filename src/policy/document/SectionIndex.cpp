#include "policy/document/SectionIndex.h"

#include <algorithm>

#include "policy/document/Document.h"

namespace quorvel::policy {
namespace {

/// How the handler of each section matches patterns. The HTTP section's rules are matched each
/// by its own matcher, and the IO handler matches no patterns at all.
struct Matching {
  bool indexed;
  bool ignoreCase;
  bool pathFlag;
};

constexpr Matching matchingOf(unsigned section) {
  switch (section) {
    case Document::PROCESS:
    case Document::HOST:
    case Document::IP: return {true, false, false};
    case Document::API: return {true, true, false};
    case Document::FILE: return {true, false, true};
    default: return {false, false, false};
  }
}

using Result = types::QUORVEL_REPORT_TYPE;

}  // namespace

SectionIndex::SectionIndex(const Rules& rules, unsigned section) : m_rules(&rules) {
  const Matching matching = matchingOf(section);
  if (matching.indexed) m_patterns.emplace(matching.ignoreCase, matching.pathFlag);
  for (auto& order : m_orders) {
    order.denyPlace.assign(rules.size(), kNone);
    order.allows.assign(rules.size(), false);
  }
  for (Position position = 0; position < rules.size(); ++position) {
    const BasePolicy& rule = *rules[position];
    if (rule.getType() == types::REPORT) {
      m_reports.push_back(position);
      continue;
    }
    if (!rule.m_match) continue;
    place(position, false);
    place(position, true);
    const std::string& type = rule.m_match->m_patternType;
    if (m_patterns && (type == Match::m_patternTextName || type == Match::m_patternWildcardName ||
                       type == Match::m_patternWhitelistName)) {
      m_patterns->add(position, type != Match::m_patternTextName, rule.m_match->m_patterns);
    }
  }
  if (m_patterns) m_patterns->build();

  for (auto& order : m_orders) {
    // Within one document, the rules that block come before those that alert.
    const auto byResult = [](const Placed& a, const Placed& b) {
      return (a.result == types::BLOCK) > (b.result == types::BLOCK);
    };
    std::stable_sort(order.deny.begin(), order.deny.end(), byResult);
    std::stable_sort(order.allow.begin(), order.allow.end(), byResult);
    for (uint32_t place = 0; place < order.deny.size(); ++place) {
      const Position position = order.deny[place].position;
      order.denyPlace[position] = place;
      if (rule(position).m_match->m_patternType == Match::m_patternWhitelistName) {
        order.whitelists.push_back(place);
      }
    }
    for (const Placed& placed : order.allow) {
      order.allows[placed.position] = true;
      const std::string& type = rule(placed.position).m_match->m_patternType;
      if (type != Match::m_patternTextName && type != Match::m_patternWildcardName) {
        order.passing.push_back(placed.position);
      }
    }
  }
}

void SectionIndex::place(Position position, bool sectionBlocks) {
  const BasePolicy& rule = this->rule(position);
  const Result result = sectionBlocks ? types::BLOCK : rule.getType();
  if (result != types::BLOCK && result != types::ALERT) {
    m_unplaced.push_back(position);
    return;
  }
  Order& order = m_orders[sectionBlocks ? 1 : 0];
  if (rule.m_match->denies()) order.deny.push_back({position, result});
  if (rule.m_match->allows()) order.allow.push_back({position, result});
}

}  // namespace quorvel::policy
