#pragma once

#include <json/value.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "policy/document/Matchers.h"

namespace quorvel::policy {

/// The part of a rule that says which events it concerns, and how. Owned by its rule; checks on
/// any thread read it without a lock.
class Match {
 public:
  using Texts = std::vector<std::string>;

  static constexpr std::string_view m_idName = "id";
  static constexpr std::string_view m_serviceName = "service";
  static constexpr std::string_view m_actionName = "action";
  static constexpr std::string_view m_patternTypeName = "pattern_type";
  static constexpr std::string_view m_patternName = "pattern";
  static constexpr std::string_view m_patternIdName = "patternId";
  static constexpr std::string_view m_featureName = "feature";
  static constexpr std::string_view m_creatorName = "creator";
  static constexpr std::string_view m_scopeName = "scope";
  static constexpr std::string_view m_canOverrideName = "can_override";

  static constexpr std::string_view m_actionAllowName = "allow";
  static constexpr std::string_view m_actionDenyName = "deny";
  static constexpr std::string_view m_patternTextName = MatcherFactory::m_textTypeName;
  static constexpr std::string_view m_patternWhitelistName = MatcherFactory::m_whitelistTypeName;
  static constexpr std::string_view m_patternWildcardName = MatcherFactory::m_wildcardTypeName;
  static constexpr std::string_view m_creatorAdminName = "admin";
  static constexpr std::string_view m_canOverrideTrueName = "true";

  static std::unique_ptr<Match> create(const Json::Value& object);
  ~Match();

  /// "method|url" for each object, with "*" for a part that it lacks.
  static Texts getHttpPatterns(const std::vector<Json::Value>& objects);

  bool allows() const { return m_action == m_actionAllowName; }
  bool denies() const { return m_action == m_actionDenyName; }
  bool covers(const std::string& functionId) const {
    return !m_scopeMatcher || m_scopeMatcher->match(functionId);
  }

  /// The matcher over the patterns, which `make` builds for the first check that needs it. A rule
  /// only ever meets the handler of its own section, so one matcher serves every check.
  template <typename Make>
  const BaseMatcher* matcher(Make make) const {
    const BaseMatcher* kept = m_matcher.load(std::memory_order_acquire);
    return kept ? kept : keep(make());
  }

  std::string m_id;
  /// Which data an IO rule is for: "lambda", "api" or "all".
  std::string m_service;
  std::string m_action;
  std::string m_patternType;
  /// The attacks that an IO allow rule excuses. Kept only along with a service.
  Texts m_features;
  Texts m_patterns;
  /// The SQL fingerprint that an IO allow rule excuses. Kept only along with a service.
  std::string m_patternId;
  std::string m_creator;
  std::string m_canOverride;
  /// Wildcards over the function id; none means every function.
  Texts m_scopes;

 private:
  Match() = default;
  const BaseMatcher* keep(std::unique_ptr<BaseMatcher> matcher) const;

  std::unique_ptr<WildcardMatcher> m_scopeMatcher;
  /// Owned.
  mutable std::atomic<const BaseMatcher*> m_matcher = nullptr;
};

}  // namespace quorvel::policy
