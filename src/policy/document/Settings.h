#pragma once

#include <json/value.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "utils/Types.h"

// The members of a document that are not rules. Each is owned by its document.

namespace quorvel::policy {

/// When the document is due for a refresh.
struct Update {
  static constexpr std::string_view m_typeName = "update";
  static constexpr std::string_view m_urlTypeName = "src";
  static constexpr std::string_view m_frequencyTypeName = "freq";

  /// Null without a "src": such a document is never refreshed.
  static std::unique_ptr<Update> create(const Json::Value& value);
  /// For a document that does not mention updates.
  static std::unique_ptr<Update> create() { return std::make_unique<Update>(); }

  std::string m_src;
  /// In seconds.
  unsigned m_freq = 300;
  /// The refresh moves this on, while others read it, when it finds the policy unchanged.
  mutable std::atomic<std::time_t> m_created = std::time(nullptr);
};

/// Binds a signed document to one function of one account.
struct Token {
  static constexpr std::string_view m_typeName = "Token";

  static std::unique_ptr<Token> create(const Json::Value& value);

  std::string m_token;
};

/// Whether files under /tmp/ may be made executable.
struct ExecMode {
  static constexpr std::string_view m_typeName = "exec";
  static constexpr std::string_view m_blockName = "block";

  static std::unique_ptr<ExecMode> create(const Json::Value& root);

  bool m_allowExecution = true;
};

/// How many invocations in how many seconds send plain reports, and how items are gathered.
struct Reporting {
  static constexpr std::string_view m_typeName = "reporting";
  static constexpr std::string_view m_maxInvocationsName = "maxInvocationsToReport";
  static constexpr std::string_view m_maxTimeWindowName = "maxInvocationsTimeWindowSec";
  static constexpr std::string_view m_aggregationTypeName = "aggregationType";
  static constexpr std::string_view m_defaultAggregationType = "default";
  static constexpr std::string_view m_detailAggregationType = "detail";
  static constexpr std::string_view m_inlineAggregationType = "inline";
  /// No limit.
  static constexpr int m_invalidMaxValue = -1;

  /// Null unless `value` is an object.
  static std::unique_ptr<Reporting> create(const Json::Value& value);
  static std::unique_ptr<Reporting> create() { return std::make_unique<Reporting>(); }
  static types::REPORTING_MODE mode(std::string_view word);

  int m_maxInvocationsToReport = m_invalidMaxValue;
  int m_maxInvocationsTimeWindowSec = m_invalidMaxValue;
  types::REPORTING_MODE m_mode = types::REPORTING_MODE::UNSET;
};

}  // namespace quorvel::policy
