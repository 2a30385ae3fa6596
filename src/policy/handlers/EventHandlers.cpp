#include "policy/handlers/EventHandlers.h"

#include "log/Log.h"
#include "policy/document/HttpMatcher.h"
#include "report/ReportItems.h"

namespace quorvel::policy {

using logger::Report;

bool EventHandler::isIgnored(const IgnoreList::Lists& lists, bool pathFlag, unsigned code) const {
  if (!IgnoreList::isIgnored(lists, input(), pathFlag)) return false;
  YUX_DEBUG(code) << input();
  return true;
}

APIHandler::APIHandler(const logger::ReportInfo& info, ActiveRules rules, Text apiType, Text data,
                       Text service, Text action, Text resource, Text response)
    : EventHandler(info, rules),
      m_apiType(apiType),
      m_data(data),
      m_service(service),
      m_action(action),
      m_resource(resource),
      m_response(response) {}

HTTPHandler::HTTPHandler(const logger::ReportInfo& info, ActiveRules rules, Text httpType,
                         Text data, Text method, Text url, Text port,
                         const utils::UrlTarget& target)
    : EventHandler(info, rules),
      m_httpType(httpType),
      m_data(data),
      m_method(method),
      m_url(url),
      m_port(port),
      m_input(HttpMatcher::input(method, target)) {}

std::unique_ptr<BaseMatcher> HTTPHandler::createMatcher(Text patternType,
                                                        const Match::Texts& patterns) const {
  if (patternType == Match::m_patternTextName) return HttpMatcher::create(patterns, true);
  if (patternType == Match::m_patternWildcardName || patternType == Match::m_patternWhitelistName) {
    return HttpMatcher::create(patterns, false);
  }
  return nullptr;
}

bool APIHandler::sendReport(const ActiveRule& rule, Report& report) const {
  return send<logger::APIReport>(rule, report, m_apiType, m_data, m_service, m_action, m_resource,
                                 m_response.size());
}

bool FileHandler::sendReport(const ActiveRule& rule, Report& report) const {
  return !isIgnored(*IgnoreList::m_files, true, 3000) &&
         send<logger::FileReport>(rule, report, m_path, m_mode);
}

bool HostHandler::sendReport(const ActiveRule& rule, Report& report) const {
  return !isIgnored(*IgnoreList::m_hosts, false, 3100) &&
         send<logger::HostReport>(rule, report, m_host, m_ip, m_port);
}

bool HTTPHandler::sendReport(const ActiveRule& rule, Report& report) const {
  return send<logger::HTTPReport>(rule, report, m_httpType, m_data, m_method, m_url, m_port);
}

bool IPHandler::sendReport(const ActiveRule& rule, Report& report) const {
  return !isIgnored(*IgnoreList::m_ips, false, 4000) &&
         send<logger::IPReport>(rule, report, m_ip, m_port);
}

bool ProcessHandler::sendReport(const ActiveRule& rule, Report& report) const {
  return !isIgnored(*IgnoreList::m_processes, true, 3200) &&
         send<logger::ProcessReport>(rule, report, m_name,
                                     std::vector<std::string>(m_args.begin(), m_args.end()));
}

}  // namespace quorvel::policy
