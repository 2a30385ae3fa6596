#pragma once

#include <json/value.h>

#include <string>

namespace quorvel::policy {

/// Reads the policy file that lies beside a function's code, and translates its simpler format.
/// The engine does not use it. Whatever cannot be read or translated is an empty text or null.
class LocalPolicy {
 public:
  /// `directory` ends in "/".
  explicit LocalPolicy(std::string directory) : m_directory(std::move(directory)) {}

  std::string read() const;
  static Json::Value parse(const std::string& text);

  static Json::Value translateLocalPolicy(const Json::Value& local);
  /// One bad entry drops the whole kind.
  static Json::Value updateFeatures(const Json::Value& local, const std::string& kind);
  static std::string updateType(const Json::Value& entry, const std::string& kind);
  static Json::Value updateMatch(const Json::Value& entry);
  static Json::Value updateResult(const Json::Value& entry);
  static std::string updateId(const std::string& kind);
  static bool validatePatterns(const Json::Value& patterns);
  static bool validateMatchType(const Json::Value& type);

 private:
  std::string m_directory;
};

}  // namespace quorvel::policy
