/*
 * Reads the parts of a policy entry out of JSON and holds them as one immutable rule. The static
 * getters fetch type, match array and result word; a constructor stores what it is given and
 * derives the result type once, and isValid() judges from that type and the match whether the rule
 * can be used.
 */
#include "policy/document/BasePolicy.h"

#include "log/Log.h"
#include "utils/JsonHelper.h"

namespace quorvel::policy {

using utils::JsonHelper;

BasePolicy::BasePolicy(std::string type, std::string result)
    : m_type(std::move(type)), m_result(std::move(result)) {}

BasePolicy::BasePolicy(std::string type, std::string result, const Json::Value& match)
    : m_type(std::move(type)), m_match(Match::create(match)), m_result(std::move(result)) {}

bool BasePolicy::isValid(const std::string& /*functionId*/) const {
  // Without a match only a "report" rule passes: one that alerts or blocks must say what it
  // matches.
  if (m_resultType == types::NONE || (m_resultType != types::REPORT && !m_match)) {
    YUX_ERROR(603);
    return false;
  }
  if (!m_match) return true;

  const std::string& patternType = m_match->m_patternType;
  const bool valid = patternType.empty()
                         ? !m_match->m_features.empty() || !m_match->m_patternId.empty()
                         : patternType == Match::m_patternTextName ||
                               patternType == Match::m_patternWhitelistName ||
                               patternType == Match::m_patternWildcardName;
  if (!valid) YUX_ERROR(604);
  return valid;
}

types::QUORVEL_REPORT_TYPE BasePolicy::toResult(std::string_view word) {
  if (word == m_reportTypeName) return types::REPORT;
  if (word == m_alertTypeName) return types::ALERT;
  return word == m_blockTypeName ? types::BLOCK : types::NONE;
}

std::string BasePolicy::toWord(types::QUORVEL_REPORT_TYPE result) {
  // Indexed by the enum's value, so the words must stand in the order of the enumerators.
  constexpr std::string_view kWords[] = {"", m_reportTypeName, m_alertTypeName, m_blockTypeName};
  return std::string(kWords[result]);
}

std::string BasePolicy::getType(const Json::Value& entry) {
  return JsonHelper::asString(entry, m_typeName);
}

const Json::Value& BasePolicy::getMatches(const Json::Value& entry) {
  const Json::Value& matches = JsonHelper::member(entry, m_matchName);
  return matches.isArray() ? matches : Json::Value::nullSingleton();
}

// Only an empty word falls back on the default. A misspelt one such as "blok" is kept, becomes
// NONE in toResult() and fails isValid().
std::string BasePolicy::getResult(const Json::Value& entry, const std::string& defaultResult) {
  const std::string result = JsonHelper::asString(entry, m_resultName);
  return result.empty() ? defaultResult : result;
}

}  // namespace quorvel::policy
