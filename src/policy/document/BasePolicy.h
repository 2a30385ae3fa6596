#pragma once

#include <json/value.h>

#include <memory>
#include <string>
#include <string_view>

#include "policy/document/Match.h"
#include "utils/Types.h"

namespace quorvel::policy {

/// One rule: a type of event, an optional match object and a result. Shared by the documents
/// that list it; never changes, so checks on any thread read it without a lock.
class BasePolicy {
 public:
  static constexpr std::string_view m_typeName = "type";
  static constexpr std::string_view m_matchName = "match";
  static constexpr std::string_view m_resultName = "result";
  static constexpr std::string_view m_reportTypeName = "report";
  static constexpr std::string_view m_alertTypeName = "alert";
  static constexpr std::string_view m_blockTypeName = "block";

  BasePolicy(std::string type, std::string result);
  BasePolicy(std::string type, std::string result, const Json::Value& match);
  virtual ~BasePolicy() = default;

  virtual bool isValid(const std::string& functionId) const;
  /// Whether the rule applies to this function.
  bool isValidScope(const std::string& functionId) const {
    return !m_match || m_match->covers(functionId);
  }
  types::QUORVEL_REPORT_TYPE getType() const { return m_resultType; }

  /// Between result words and results. Any other word is NONE, and NONE has no word.
  static types::QUORVEL_REPORT_TYPE toResult(std::string_view word);
  static std::string toWord(types::QUORVEL_REPORT_TYPE result);

  // These read one entry of a section's "matches".
  static std::string getType(const Json::Value& entry);
  /// Null unless it is an array.
  static const Json::Value& getMatches(const Json::Value& entry);
  static std::string getResult(const Json::Value& entry, const std::string& defaultResult);

  const std::string m_type;
  const std::unique_ptr<const Match> m_match;
  const std::string m_result;

 private:
  const types::QUORVEL_REPORT_TYPE m_resultType = toResult(m_result);
};

}  // namespace quorvel::policy
