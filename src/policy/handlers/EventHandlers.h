#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "policy/handlers/BaseHandler.h"
#include "policy/handlers/IgnoreList.h"
#include "utils/Spellings.h"
#include "utils/UrlReading.h"

// The handlers that decide by patterns. Each adds an event's fields to the decision rule, and says
// which of them is matched and which item is sent. For reportPolicy() the fields may be left out.

namespace quorvel::policy {

class EventHandler : public BaseHandler {
 protected:
  using BaseHandler::BaseHandler;

  /// Whether input() is on the runtime's ignore list, which is logged under `code`.
  bool isIgnored(const IgnoreList::Lists& lists, bool pathFlag, unsigned code) const;

  template <typename Item, typename... Fields>
  bool send(const ActiveRule& rule, logger::Report& report, const Fields&... fields) const {
    const Match* match = rule.policy->m_match.get();
    return report.send(Item::create(m_info, match ? match->m_id : none(),
                                    BasePolicy::toWord(rule.result), fields...));
  }
};

class APIHandler final : public EventHandler {
 public:
  APIHandler(const logger::ReportInfo& info, ActiveRules rules, Text apiType = none(),
             Text data = none(), Text service = none(), Text action = none(),
             Text resource = none(), Text response = none());

 private:
  const std::string& input() const override { return m_input; }
  bool sendReport(const ActiveRule& rule, logger::Report& report) const override;
  bool shouldApply(const BasePolicy& rule) const override { return rule.m_type == m_apiType; }
  bool shouldIgnoreCase() const override { return true; }

  Text m_apiType, m_data, m_service, m_action, m_resource, m_response;
  const std::string m_input = m_service + ":" + m_action;
};

class FileHandler final : public EventHandler {
 public:
  FileHandler(const logger::ReportInfo& info, ActiveRules rules, Text path = none(),
              Text mode = none())
      : EventHandler(info, rules), m_path(path), m_mode(mode) {}

 private:
  const std::string& input() const override { return m_path; }
  bool sendReport(const ActiveRule& rule, logger::Report& report) const override;
  bool shouldConsiderFilePath() const override { return true; }

  Text m_path, m_mode;
};

class HostHandler final : public EventHandler {
 public:
  static auto create(const logger::ReportInfo& info, ActiveRules rules, Text host, Text ip,
                     Text port) {
    return std::make_unique<HostHandler>(info, rules, host, ip, port);
  }
  HostHandler(const logger::ReportInfo& info, ActiveRules rules, Text host = none(),
              Text ip = none(), Text port = none())
      : EventHandler(info, rules), m_host(host), m_ip(ip), m_port(port) {}

 private:
  const std::string& input() const override { return m_input; }
  bool sendReport(const ActiveRule& rule, logger::Report& report) const override;

  Text m_host, m_ip, m_port;
  /// The rules' patterns are in the same spelling. The item keeps the name as it was looked up.
  const std::string m_input = utils::Spellings::host(m_host);
};

class HTTPHandler final : public EventHandler {
 public:
  /// Judges the request as it goes to `target`, one of the places that its URL may lead to.
  HTTPHandler(const logger::ReportInfo& info, ActiveRules rules, Text httpType = none(),
              Text data = none(), Text method = none(), Text url = none(), Text port = none(),
              const utils::UrlTarget& target = {});

 private:
  const std::string& input() const override { return m_input; }
  std::unique_ptr<BaseMatcher> createMatcher(Text patternType,
                                             const Match::Texts& patterns) const override;
  bool sendReport(const ActiveRule& rule, logger::Report& report) const override;

  Text m_httpType, m_data, m_method, m_url, m_port;
  /// The target in the spelling of the rules' patterns. The item keeps the URL as it was given.
  const std::string m_input;
};

class IPHandler final : public EventHandler {
 public:
  static auto create(const logger::ReportInfo& info, ActiveRules rules, Text ip, Text port) {
    return std::make_unique<IPHandler>(info, rules, ip, port);
  }
  IPHandler(const logger::ReportInfo& info, ActiveRules rules, Text ip = none(), Text port = none())
      : EventHandler(info, rules), m_ip(ip), m_port(port) {}

 private:
  const std::string& input() const override { return m_input; }
  bool sendReport(const ActiveRule& rule, logger::Report& report) const override;

  Text m_ip, m_port;
  /// Address patterns are in the same canonical form.
  const std::string m_input = utils::Spellings::address(m_ip).value_or(m_ip);
};

class ProcessHandler final : public EventHandler {
 public:
  ProcessHandler(const logger::ReportInfo& info, ActiveRules rules, Text name = none(),
                 std::span<const std::string> args = {})
      : EventHandler(info, rules), m_name(name), m_args(args) {}

 private:
  const std::string& input() const override { return m_name; }
  bool sendReport(const ActiveRule& rule, logger::Report& report) const override;

  Text m_name;
  std::span<const std::string> m_args;
};

}  // namespace quorvel::policy
