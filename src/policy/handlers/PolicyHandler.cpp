#include "policy/handlers/PolicyHandler.h"

#include <algorithm>

#include "log/Log.h"
#include "policy/handlers/EventHandlers.h"
#include "policy/handlers/IOHandler.h"
#include "report/MessageHandler.h"
#include "utils/CommonUtils.h"
#include "utils/Lock.h"
#include "utils/Spellings.h"
#include "utils/UrlReading.h"

namespace quorvel::policy {
namespace {

using Result = PolicyHandler::Result;
using utils::Lock;
using utils::LockId;

using Names = PolicyHandler::Names;

/// The distinct hosts that a request may reach, in the spelling of hanldeHostPolicies().
Names hostsOf(const utils::UrlReading& reading) {
  Names hosts;
  for (const auto& target : reading.targets()) {
    if (!target.host.empty() && std::find(hosts.begin(), hosts.end(), target.host) == hosts.end()) {
      hosts.push_back(target.host);
    }
  }
  return hosts;
}

}  // namespace

utils::Immortal<PolicyHandler::Verdicts> PolicyHandler::m_httpVerdicts;

PolicyHandler::Verdicts& PolicyHandler::verdicts() const {
  // Verdicts of other documents are no verdicts of these: the first check under new documents
  // empties both caches.
  Verdicts& kept = *m_httpVerdicts;
  const std::pair serials{m_function.serial(), m_account.serial()};
  if (kept.documents != serials) {
    kept.allowed.clear();
    kept.reported.clear();
    kept.documents = serials;
  }
  return kept;
}

void PolicyHandler::remember(bool allowed, const std::vector<std::string>& hosts) const {
  const Lock lock(LockId::HTTP_HOSTS);
  auto& cache = allowed ? verdicts().allowed : verdicts().reported;
  cache.insert(hosts.begin(), hosts.end());
}

std::unique_ptr<PolicyHandler> PolicyHandler::create(const logger::ReportInfo& info,
                                                     const Document& function,
                                                     const Document& account,
                                                     types::REPORTING_MODE mode) {
  return std::unique_ptr<PolicyHandler>(new PolicyHandler(info, function, account, mode));
}

ActiveRules PolicyHandler::rulesOf(Document::POLICY_TYPE list) const {
  const bool sectionBlocks = Document::isDefaultResultBlock(list);
  if (!sectionBlocks) {
    for (const Document* document : {&m_function, &m_account}) {
      const SectionIndex& section = document->section(list);
      for (const auto position : section.unplaced()) {
        const BasePolicy& rule = section.rule(position);
        YUX_DEBUG(1511) << "policy action is: " << rule.m_match->m_action << " ,"
                        << "policy type is: " << rule.m_type;
      }
    }
  }
  return {&m_function.section(list), &m_account.section(list), sectionBlocks};
}

BaseHandler::Aggregate PolicyHandler::aggregate() const {
  return [this] { return logger::MessageHandler::create(m_info, m_mode)->report(); };
}

Result PolicyHandler::apply(const BaseHandler& handler, unsigned code) const {
  const Result result = handler.applyPolicy(aggregate(), m_mode);
  YUX_DEBUG(code) << result;
  return result;
}

Result PolicyHandler::handleFileOpen(Text path, Text mode) const {
  return apply(FileHandler(m_info, rulesOf(Document::FILE), path, mode), 1508);
}

// The strictest verdict over the paths stands, and only its item is sent, so that one open makes
// one item however many ways it has to its file. On a tie the first path is the one reported.
Result PolicyHandler::handleFileOpen(const Names& paths, Text mode, std::size_t& named,
                                     bool report) const {
  const ActiveRules rules = rulesOf(Document::FILE);
  std::unique_ptr<FileHandler> decided;
  Result strictest = types::NONE;
  named = 0;
  for (std::size_t index = 0; index < paths.size(); ++index) {
    auto handler = std::make_unique<FileHandler>(m_info, rules, paths[index], mode);
    const Result result = handler->evaluatePolicy(false);
    if (!decided || result > strictest) {
      decided = std::move(handler);
      strictest = result;
      named = index;
    }
  }
  // As applyPolicy() answers: an item that was not queued counts as no result.
  const bool sent = !report || (decided && decided->printReport(aggregate(), m_mode, strictest));
  const Result result = sent ? strictest : types::NONE;
  YUX_DEBUG(1508) << result;
  return result;
}

Result PolicyHandler::handleCreateProcess(Text path, const std::vector<std::string>& args) const {
  const std::string name = utils::CommonUtils::baseName(path);
  return apply(ProcessHandler(m_info, rulesOf(Document::PROCESS), name, args), 1506);
}

Result PolicyHandler::handleAPIPolicy(Text apiType, Text data, Text service, Text action,
                                      Text resource, Text response) const {
  return apply(APIHandler(m_info, rulesOf(Document::API), apiType, data, service, action, resource,
                          response),
               1504);
}

Result PolicyHandler::handleIPPolicies(Text ip, Text port) const {
  return apply(*IPHandler::create(m_info, rulesOf(Document::IP), ip, port), 2702);
}

Result PolicyHandler::handleIOLambdaPolicy(Text type, Text input, Text output, bool report) const {
  YUX_DEBUG(1501);
  ActiveRules rules = rulesOf(Document::IO_LAMBDA);
  IOHandler::Patterns blockPatterns;
  IOHandler::Patterns regexPatterns;
  if (m_function.policies(Document::IO_LAMBDA).empty()) {
    // The account's rules count only for a function that has IO rules of its own.
    rules = {};
  } else if (const auto& shared = m_account.policies(Document::IO_LAMBDA); !shared.empty()) {
    const auto& first = static_cast<const IO&>(*shared.front());
    blockPatterns = first.m_blockPatterns;
    regexPatterns = first.m_regexPatterns;
  }
  const std::string defaultResult = Document::getDefaultResult(Document::IO_LAMBDA);
  const Result result =
      IOHandler(m_info, rules, type, input, output, defaultResult, blockPatterns, regexPatterns)
          .applyPolicy(report, m_mode);
  YUX_DEBUG(1502) << result;
  return result;
}

Result PolicyHandler::handleHTTPPolicy(Text httpType, Text data, Text method, Text url, Text port,
                                       Text /*sixth*/) const {
  const utils::UrlReading reading(url);
  if (reading.refused()) {
    // No client could be trusted to reach the server that a rule would name.
    YUX_WARNING(1517) << reading.refusal();
    return types::BLOCK;
  }
  // Every place that a client may reach is judged, and the strictest verdict stands.
  const ActiveRules rules = rulesOf(Document::HTTP);
  // Reserved whole, so that no handler moves once it has judged its target.
  std::vector<HTTPHandler> handlers;
  handlers.reserve(reading.targets().size());
  size_t strictest = 0;
  Result result = types::NONE;
  for (const auto& target : reading.targets()) {
    const Result verdict =
        handlers.emplace_back(m_info, rules, httpType, data, method, url, port, target)
            .evaluatePolicy(false);
    if (handlers.size() == 1 || verdict > result) {
      strictest = handlers.size() - 1;
      result = verdict;
    }
  }
  if (handlers.empty()) return types::NONE;

  if (result >= types::ALERT) {
    const Names hosts = hostsOf(reading);
    const auto allowed = [this](const std::string& host) { return isHostAllowed(host); };
    if (!hosts.empty() && std::all_of(hosts.begin(), hosts.end(), allowed)) return types::NONE;
    remember(false, hosts);
  } else {
    const auto passes = [](const auto& handler) { return handler.canAllowRule(true, false); };
    if (std::all_of(handlers.begin(), handlers.end(), passes)) remember(true, hostsOf(reading));
    // An allowed request has nothing to report, nor a result worth a line.
    if (result == types::NONE) return result;
  }
  handlers[strictest].printReport(aggregate(), m_mode, result);
  YUX_DEBUG(1515) << result;
  return result;
}

bool PolicyHandler::isHostAllowed(Text host) const {
  return HostHandler(m_info, rulesOf(Document::HOST), host).canAllowRule(true, false);
}

Result PolicyHandler::hanldeHostPolicies(Text host, Text ip, Text port) const {
  std::size_t named = 0;
  return hanldeHostPolicies(Names{host}, ip, port, named);
}

PolicyHandler::Excuse PolicyHandler::httpExcuseOf(Text host) const {
  const std::string name = utils::Spellings::host(host);
  const Lock lock(LockId::HTTP_HOSTS);
  if (verdicts().allowed.contains(name)) return Excuse::ALLOWED;
  if (verdicts().reported.contains(name)) return Excuse::REPORTED;
  return Excuse::NONE;
}

// A name that a rule denies must not be laundered by another that shares its address, so the
// strictest verdict stands: the address passes only when every name does. On a tie the newest
// name is the one reported.
Result PolicyHandler::hanldeHostPolicies(const Names& hosts, Text ip, Text port,
                                         std::size_t& named) const {
  const ActiveRules rules = rulesOf(Document::HOST);
  std::unique_ptr<HostHandler> decided;
  Result strictest = types::NONE;
  bool reportedAlready = false;
  for (std::size_t index = 0; index < hosts.size(); ++index) {
    if (hosts[index].empty()) continue;
    auto handler = HostHandler::create(m_info, rules, hosts[index], ip, port);
    Result result = handler->evaluatePolicy(false);
    Excuse excuse = Excuse::NONE;
    if (result >= types::ALERT) excuse = httpExcuseOf(hosts[index]);
    // An HTTP request that an allow rule passed excuses its host. One that the HTTP check reported
    // already keeps a block a block, without a second item, and an alert silent.
    if (excuse == Excuse::ALLOWED || (excuse == Excuse::REPORTED && result < types::BLOCK)) {
      result = types::NONE;
    }
    const bool reported = excuse == Excuse::REPORTED && result == types::BLOCK;
    // Of names that block alike, one whose block has no item yet is the one reported.
    if (!decided || result > strictest || (result == strictest && reportedAlready && !reported)) {
      decided = std::move(handler);
      strictest = result;
      named = index;
      reportedAlready = reported;
    }
  }
  if (!decided) return types::NONE;
  if (!reportedAlready) decided->printReport(aggregate(), m_mode, strictest);
  YUX_DEBUG(1510) << strictest;
  return strictest;
}

Result PolicyHandler::handleHostConnect(const Names& hosts, Text ip, Text port,
                                        bool& decidedByAddress, std::size_t& named) const {
  named = 0;
  if (std::all_of(hosts.begin(), hosts.end(), [](Text host) { return host.empty(); })) {
    YUX_DEBUG(1513);
    return handleIPPolicies(ip, port);
  }
  const Result byName = hanldeHostPolicies(hosts, ip, port, named);
  if (byName == types::BLOCK) return byName;

  // A list of permitted addresses cannot know where a permitted name will resolve to.
  const auto handler = IPHandler::create(m_info, rulesOf(Document::IP), ip, port);
  const Result byAddress = handler->evaluatePolicy(true);
  if (byAddress < types::ALERT) {
    YUX_DEBUG(1512) << hosts[named];
    return byName;
  }
  decidedByAddress = true;
  YUX_DEBUG(1516) << "IP ADDRESS: " << ip << "REPORT TYPE: " << byAddress;
  handler->printReport(aggregate(), m_mode, byAddress);
  return byAddress;
}

bool PolicyHandler::reportPolicies() const {
  YUX_DEBUG(1500);
  return logger::Report::sendEmptyReport(std::make_unique<logger::Report>(m_info, m_mode, true));
}

}  // namespace quorvel::policy
