#pragma once

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "policy/document/BasePolicy.h"

// One kind of rule for each section of a document. `m_typeName` is the section's key, and
// create() turns the section's "matches" into its valid rules, given the section's result word.

namespace quorvel::policy {

template <typename Kind>
using Rules = std::vector<std::unique_ptr<Kind>>;

/// A rule for one direction of an exchange, and valid only when it names one.
class ExchangeRule : public BasePolicy {
 public:
  static constexpr std::string_view m_requestName = "request";
  static constexpr std::string_view m_responseName = "response";

  using BasePolicy::BasePolicy;
  bool isValid(const std::string& functionId) const override {
    return BasePolicy::isValid(functionId) && (isRequestType() || isResponseType());
  }
  bool isRequestType() const { return m_type == m_requestName; }
  bool isResponseType() const { return m_type == m_responseName; }
};

class API final : public ExchangeRule {
 public:
  static constexpr std::string_view m_typeName = "api";
  static constexpr std::string_view m_apiTypeRequest = m_requestName;
  static constexpr std::string_view m_apiTypeResponse = m_responseName;

  using ExchangeRule::ExchangeRule;
  static Rules<API> create(const Json::Value& matches, const std::string& defaultResult,
                           const std::string& functionId);
};

class File final : public BasePolicy {
 public:
  static constexpr std::string_view m_typeName = "file";
  static constexpr std::string_view m_defaultTypeName = "open";

  using BasePolicy::BasePolicy;
  static Rules<File> create(const Json::Value& matches, const std::string& defaultResult,
                            const std::string& functionId);
};

class Host final : public ExchangeRule {
 public:
  static constexpr std::string_view m_typeName = "host";
  static constexpr std::string_view m_hostTypeRequest = m_requestName;
  static constexpr std::string_view m_hostTypeResponse = m_responseName;
  static constexpr std::string_view m_defaultTypeName = m_requestName;

  using ExchangeRule::ExchangeRule;
  static Rules<Host> create(const Json::Value& matches, const std::string& defaultResult,
                            const std::string& functionId);

  /// Rewrites the patterns so that each covers its domain and all of its subdomains.
  static void ignoreSubDomains(Json::Value& match);
  static void ignoreDomain(std::string& host, std::set<std::string>& patterns);
  static void stripSubDomain(std::string& host);
  static void strip(std::string& host, const std::string& part);
};

class HTTP final : public ExchangeRule {
 public:
  static constexpr std::string_view m_typeName = "http";
  static constexpr std::string_view m_httpTypeRequest = m_requestName;
  static constexpr std::string_view m_httpTypeResponse = m_responseName;

  using ExchangeRule::ExchangeRule;
  static Rules<HTTP> create(const Json::Value& matches, const std::string& defaultResult,
                            const std::string& functionId);

  /// Takes one trailing "/" off each pattern, as the engine does with the URL of a request.
  static void removeSlash(Json::Value& match);
};

class IO final : public BasePolicy {
 public:
  static constexpr std::string_view m_typeName = "io";
  static constexpr std::string_view m_ioTypeInput = "input";
  static constexpr std::string_view m_ioTypeOutput = "output";
  static constexpr std::string_view m_blockName = "block";
  static constexpr std::string_view m_regexName = "regex";

  using BasePolicy::BasePolicy;
  IO(std::string type, std::string result)
      : BasePolicy(type.empty() ? std::string(m_ioTypeInput) : std::move(type), std::move(result)) {
  }
  static Rules<IO> create(const Json::Value& matches, const std::string& defaultResult,
                          const std::string& functionId);
  static Rules<IO> create(const std::string& result, const std::string& functionId);

  bool isValid(const std::string& functionId) const override {
    return BasePolicy::isValid(functionId) && (isInputType() || isOutputType());
  }
  bool isInputType() const { return m_type == m_ioTypeInput; }
  bool isOutputType() const { return m_type == m_ioTypeOutput; }

  // The non-empty strings of an object's "block" or "regex" array, or of an array.
  static Match::Texts getBlockPatterns(const Json::Value& object);
  static Match::Texts getRegexPatterns(const Json::Value& object);
  static Match::Texts getIgnorePatterns(const Json::Value& array);

  const Match::Texts m_blockPatterns{};
  const Match::Texts m_regexPatterns{};
};

class IP final : public BasePolicy {
 public:
  static constexpr std::string_view m_typeName = "ip";
  static constexpr std::string_view m_ipTypeRequest = "request";
  static constexpr std::string_view m_defaultTypeName = m_ipTypeRequest;

  using BasePolicy::BasePolicy;
  static Rules<IP> create(const Json::Value& matches, const std::string& defaultResult,
                          const std::string& functionId);
  bool isRequestType() const { return m_type == m_ipTypeRequest; }
};

inline constexpr std::array<const char*, 24> ProcessBlacklist = {
    "bash",    "dash",      "netstat", "id",        "nice",      "iptables",  "wget", "nslookup",
    "tail",    "top",       "xargs",   "env",       "node",      "npm",       "perl", "python",
    "python2", "python2.7", "python3", "python3.6", "python3.7", "python3.8", "java", "dotnet"};

class Process final : public BasePolicy {
 public:
  static constexpr std::string_view m_typeName = "process";
  static constexpr std::string_view m_defaultTypeName = "launch";

  using BasePolicy::BasePolicy;
  Process(std::string type, std::string result, const Json::Value& match)
      : BasePolicy(type.empty() ? std::string(m_defaultTypeName) : std::move(type),
                   std::move(result), match) {}
  /// With `addBlacklist`, a rule that denies the ProcessBlacklist goes in front of every entry.
  static Rules<Process> create(const Json::Value& matches, const std::string& defaultResult,
                               bool addBlacklist, const std::string& functionId);

  static Json::Value getBlacklist();
  /// Reduces the patterns to base names, which is what processes are judged by.
  static Json::Value processMatch(Json::Value& match);
};

}  // namespace quorvel::policy
