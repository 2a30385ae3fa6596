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
  m_matchedDeny = matchRules(ignoreWhitelist);
  if (m_matchedDeny) return m_matchedDeny->result;
  // The patterns of a report rule play no part: it reports its whole section.
  m_matchedReport = firstReport([this](const BasePolicy& rule) { return shouldApply(rule); });
  return m_matchedReport ? types::REPORT : types::NONE;
}

std::optional<ActiveRule> BaseHandler::matchRules(bool ignoreWhitelist) const {
  for (size_t index = 0; index < kParts; ++index) {
    if (auto violated = violatedIn(index, ignoreWhitelist)) return violated;
  }
  return std::nullopt;
}

std::optional<ActiveRule> BaseHandler::violatedIn(size_t index, bool ignoreWhitelist) const {
  const SectionIndex* section = part(index);
  if (!section) return std::nullopt;
  const SectionIndex::Order& order = section->order(m_rules.sectionBlocks);
  const auto violates = [&](uint32_t place) -> std::optional<ActiveRule> {
    const auto [position, result] = order.deny[place];
    const BasePolicy& rule = section->rule(position);
    if (!inScope(rule) || !shouldApply(rule) || passes(index, position, ignoreWhitelist)) {
      return std::nullopt;
    }
    const bool canOverride = rule.m_match->m_canOverride == Match::m_canOverrideTrueName;
    if (canAllowRule(canOverride, ignoreWhitelist)) return std::nullopt;
    return ActiveRule{&rule, result};
  };

  if (!section->indexed()) {
    for (uint32_t place = 0; place < order.deny.size(); ++place) {
      if (auto violated = violates(place)) return violated;
    }
    return std::nullopt;
  }
  // Only a rule whose patterns match can fire, and a whitelist, which fires on what it does not
  // match. Either kind is tried in its place.
  std::vector<uint32_t> places;
  for (const Position position : matchesOf(index)) {
    if (order.denyPlace[position] != SectionIndex::kNone) {
      places.push_back(order.denyPlace[position]);
    }
  }
  std::sort(places.begin(), places.end());
  const std::vector<uint32_t> none;
  const std::vector<uint32_t>& whitelists = ignoreWhitelist ? none : order.whitelists;
  auto matched = places.begin();
  auto whitelist = whitelists.begin();
  while (matched != places.end() || whitelist != whitelists.end()) {
    uint32_t place = 0;
    if (whitelist == whitelists.end() || (matched != places.end() && *matched < *whitelist)) {
      place = *matched++;
    } else {
      place = *whitelist++;
      if (matched != places.end() && *matched == place) ++matched;
    }
    if (auto violated = violates(place)) return violated;
  }
  return std::nullopt;
}

template <typename Applies>
std::optional<ActiveRule> BaseHandler::firstReport(Applies applies) const {
  for (size_t index = 0; index < kParts; ++index) {
    const SectionIndex* section = part(index);
    if (!section) continue;
    for (const Position position : section->reports()) {
      const BasePolicy& rule = section->rule(position);
      if (inScope(rule) && applies(rule)) return ActiveRule{&rule, types::REPORT};
    }
  }
  return std::nullopt;
}

bool BaseHandler::canAllowRule(bool canOverride, bool ignoreWhitelist) const {
  std::optional<bool>& known = m_allowed[canOverride][ignoreWhitelist];
  if (known) return *known;
  known = false;
  for (size_t index = 0; index < kParts && !*known; ++index) {
    const SectionIndex* section = part(index);
    if (!section) continue;
    const SectionIndex::Order& order = section->order(m_rules.sectionBlocks);
    const auto allowed = [&](Position position) {
      return allowedBy(index, position, canOverride, ignoreWhitelist);
    };
    if (!section->indexed()) {
      known =
          std::any_of(order.allow.begin(), order.allow.end(),
                      [&](const SectionIndex::Placed& placed) { return allowed(placed.position); });
      continue;
    }
    // Only a rule whose patterns match can pass the event, and one that passes every event.
    const auto& matches = matchesOf(index);
    known = std::any_of(
                matches.begin(), matches.end(),
                [&](Position position) { return order.allows[position] && allowed(position); }) ||
            std::any_of(order.passing.begin(), order.passing.end(), allowed);
  }
  return *known;
}

bool BaseHandler::allowedBy(size_t index, Position position, bool canOverride,
                            bool ignoreWhitelist) const {
  const BasePolicy& rule = part(index)->rule(position);
  const Match* match = rule.m_match.get();
  return match && (canOverride || match->m_creator == Match::m_creatorAdminName) && inScope(rule) &&
         passes(index, position, ignoreWhitelist);
}

std::vector<const BasePolicy*> BaseHandler::allowRules() const {
  std::vector<const BasePolicy*> rules;
  for (size_t index = 0; index < kParts; ++index) {
    const SectionIndex* section = part(index);
    if (!section) continue;
    for (const auto& placed : section->order(m_rules.sectionBlocks).allow) {
      const BasePolicy& rule = section->rule(placed.position);
      if (inScope(rule)) rules.push_back(&rule);
    }
  }
  return rules;
}

const std::vector<BaseHandler::Position>& BaseHandler::matchesOf(size_t index) const {
  auto& matches = m_matches[index];
  if (!matches) part(index)->match(input(), matches.emplace());
  return *matches;
}

bool BaseHandler::passes(size_t index, Position position, bool ignoreWhitelist) const {
  const SectionIndex& section = *part(index);
  const Match& match = *section.rule(position).m_match;
  if (section.indexed()) {
    const auto& matches = matchesOf(index);
    return shouldAllow(match, std::binary_search(matches.begin(), matches.end(), position),
                       ignoreWhitelist);
  }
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
  if (result != types::REPORT) return sendReport(*m_matchedDeny, mode);
  const auto report = aggregate();
  return report ? sendReport(*m_matchedReport, *report) : sendReport(*m_matchedReport, mode);
}

bool BaseHandler::sendReport(const ActiveRule& rule, types::REPORTING_MODE mode) const {
  logger::Report report(m_info, mode, false);
  return sendReport(rule, report);
}

bool BaseHandler::reportPolicy(logger::Report& report) const {
  const auto first = firstReport([](const BasePolicy&) { return true; });
  return first && sendReport(*first, report);
}

}  // namespace quorvel::policy
