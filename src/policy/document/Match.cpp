#include "policy/document/Match.h"

#include "utils/JsonHelper.h"

namespace quorvel::policy {

using utils::JsonHelper;

std::unique_ptr<Match> Match::create(const Json::Value& object) {
  std::unique_ptr<Match> match(new Match);
  match->m_id = JsonHelper::asString(object, m_idName);
  match->m_service = JsonHelper::asString(object, m_serviceName);
  match->m_action = JsonHelper::asString(object, m_actionName);
  match->m_patternType = JsonHelper::asString(object, m_patternTypeName);
  match->m_patternId = JsonHelper::asString(object, m_patternIdName);
  match->m_creator = JsonHelper::asString(object, m_creatorName);
  match->m_patterns = JsonHelper::asStringOrList(object, m_patternName);
  match->m_features = JsonHelper::asStringOrList(object, m_featureName);
  if (!JsonHelper::member(object, m_scopeName).empty()) {
    match->m_scopes = JsonHelper::asStringOrList(object, m_scopeName);
  }
  // Only a text can forbid overriding. Stored policies may rely on a boolean meaning "true".
  match->m_canOverride = JsonHelper::asString(object, m_canOverrideName);
  if (match->m_canOverride.empty()) match->m_canOverride = m_canOverrideTrueName;

  if (match->m_service.empty()) {
    match->m_features.clear();
    match->m_patternId.clear();
  }
  if (!match->m_scopes.empty()) {
    match->m_scopeMatcher = WildcardMatcher::create(match->m_scopes, false, false);
  }
  return match;
}

Match::~Match() { delete m_matcher.load(); }

const BaseMatcher* Match::keep(std::unique_ptr<BaseMatcher> matcher) const {
  const BaseMatcher* winner = nullptr;
  return m_matcher.compare_exchange_strong(winner, matcher.get()) ? matcher.release() : winner;
}

Match::Texts Match::getHttpPatterns(const std::vector<Json::Value>& objects) {
  Texts patterns;
  for (const auto& object : objects) {
    const auto part = [&](std::string_view key) {
      const std::string text = JsonHelper::asString(object, key);
      return text.empty() ? "*" : text;
    };
    const std::string method = part("method");
    patterns.push_back(method + "|" + part("url"));
  }
  return patterns;
}

}  // namespace quorvel::policy
