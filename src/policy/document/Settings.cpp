#include "policy/document/Settings.h"

#include "log/Log.h"
#include "utils/JsonHelper.h"

namespace quorvel::policy {

using types::REPORTING_MODE;
using utils::JsonHelper;

std::unique_ptr<Update> Update::create(const Json::Value& value) {
  if (value.isNull()) return nullptr;
  auto update = create();
  update->m_src = JsonHelper::asString(value, m_urlTypeName);
  if (update->m_src.empty()) return nullptr;
  update->m_freq = JsonHelper::asUInt(value, m_frequencyTypeName);
  return update;
}

std::unique_ptr<Token> Token::create(const Json::Value& value) {
  return value.isString() ? std::make_unique<Token>(Token{value.asString()}) : nullptr;
}

std::unique_ptr<ExecMode> ExecMode::create(const Json::Value& root) {
  const Json::Value& word = JsonHelper::member(root, m_typeName);
  return std::make_unique<ExecMode>(ExecMode{!word.isString() || word.asString() != m_blockName});
}

std::unique_ptr<Reporting> Reporting::create(const Json::Value& value) {
  if (!value.isObject()) {
    YUX_DEBUG(3900);
    return nullptr;
  }
  auto reporting = create();
  reporting->m_maxInvocationsToReport = JsonHelper::asInt(value, m_maxInvocationsName);
  if (reporting->m_maxInvocationsToReport < 0) YUX_DEBUG(3901);
  reporting->m_maxInvocationsTimeWindowSec = JsonHelper::asInt(value, m_maxTimeWindowName);
  if (reporting->m_maxInvocationsTimeWindowSec < 0) YUX_DEBUG(3902);
  reporting->m_mode = mode(JsonHelper::asString(value, m_aggregationTypeName));
  YUX_DEBUG(3903);
  return reporting;
}

REPORTING_MODE Reporting::mode(std::string_view word) {
  if (word == m_defaultAggregationType) return REPORTING_MODE::DEFAULT;
  if (word == m_detailAggregationType) return REPORTING_MODE::DETAIL;
  return word == m_inlineAggregationType ? REPORTING_MODE::INLINE : REPORTING_MODE::UNSET;
}

}  // namespace quorvel::policy
