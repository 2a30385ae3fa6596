/*
 * Builds a policy document from JSON and keeps the process-wide default result of its sections.
 * create() reads the settings, then each section: openSection() settles the result word and the
 * kind's factory turns the matches into rules, which are indexed last. The defaults change only
 * when publishDefaults() or setDefaultResult() is called, so a parsed document has no effect on
 * them by itself.
 */
#include "policy/document/Document.h"

#include "log/Log.h"
#include "utils/Immortal.h"
#include "utils/JsonHelper.h"

namespace quorvel::policy {

using types::QUORVEL_REPORT_TYPE;
using utils::JsonHelper;

namespace {

// What a section without matches has. Made when the library loads, so that no thread can be
// halfway through making it when another forks; read by every document, never destroyed.
utils::Immortal<const Json::Value> g_noMatches(Json::arrayValue);

}  // namespace

// Constant initialization leaves these at NONE before any dynamic initializer runs.
constinit std::atomic<QUORVEL_REPORT_TYPE> Document::m_processReportType, Document::m_ioReportType,
    Document::m_apiReportType, Document::m_fileReportType, Document::m_hostReportType,
    Document::m_ipReportType, Document::m_httpReportType;

std::unique_ptr<Document> Document::create(const Json::Value& root, const Base& base,
                                           const std::string& functionId) {
  YUX_DEBUG(1700) << root.toStyledString();
  std::unique_ptr<Document> document(new Document);

  if (const auto& update = JsonHelper::member(root, Update::m_typeName); update.isObject()) {
    document->m_update = Update::create(update);
  } else {
    YUX_DEBUG(1706);
    document->m_update = Update::create();
  }
  document->m_token = Token::create(JsonHelper::member(root, Token::m_typeName));
  document->m_execMode = ExecMode::create(root);
  document->m_reporting = Reporting::create(JsonHelper::member(root, Reporting::m_typeName));

  const Source source{root, base.get(), functionId};
  document->createProcessPolicy(source);
  document->createIOPolicy(source);
  document->createAPIPolicy(source);
  document->createFilePolicy(source);
  document->createHostPolicy(source);
  document->createIPPolicy(source);
  document->createHTTPPolicy(source);
  document->setVersion(root);
  // Comes after every section, because an index points into its finished list and the IO section
  // fills two of them.
  for (unsigned list = 0; list < LIST_COUNT; ++list) document->indexSection(list);
  return document;
}

Document::~Document() { YUX_DEBUG(1701); }

// The base's word is taken first and stays if this document lacks the section. Otherwise only
// "block" survives: with base "block" and own "alert" the result is "block", with base "alert" and
// own "report" it is "report".
const Json::Value& Document::openSection(const Source& source, std::string_view key,
                                         POLICY_TYPE list) {
  std::string& result = m_results[list];
  if (source.base) result = source.base->m_results[list];
  const Json::Value& section = JsonHelper::member(source.root, key);
  if (!section.isObject()) return Json::Value::nullSingleton();

  if (result != BasePolicy::m_blockTypeName)
    result = JsonHelper::asString(section, "default_result");
  // Relies on ALERT and BLOCK being the highest enumerators; a "report" default is used for the
  // entries but never published.
  if (const auto type = BasePolicy::toResult(result); type >= types::ALERT) m_defaults[list] = type;
  // Set after m_defaults, so this fallback serves the section's entries without changing the
  // process-wide default.
  if (list == IO_LAMBDA && result.empty()) result = BasePolicy::m_alertTypeName;
  constexpr std::string_view kMatches = "matches";
  const Json::Value* matches = section.find(kMatches.begin(), kMatches.end());
  return matches ? *matches : *g_noMatches;
}

void Document::createProcessPolicy(const Source& source) {
  const Json::Value& matches = openSection(source, Process::m_typeName, PROCESS);
  for (auto& rule : Process::create(matches, m_results[PROCESS], !source.base, source.functionId)) {
    m_lists[PROCESS].push_back(std::move(rule));
  }
}

// One section feeds two lists. A rule for "all", or one without a match, is shared by both; a
// service other than the three words puts it in neither.
void Document::createIOPolicy(const Source& source) {
  const Json::Value& matches = openSection(source, IO::m_typeName, IO_LAMBDA);
  for (auto& owned : IO::create(matches, m_results[IO_LAMBDA], source.functionId)) {
    const std::shared_ptr<const BasePolicy> rule = std::move(owned);
    const std::string service = rule->m_match ? rule->m_match->m_service : "all";
    if (service == "all" || service == "lambda") m_lists[IO_LAMBDA].push_back(rule);
    if (service == "all" || service == "api") m_lists[IO_API].push_back(rule);
  }
}

void Document::setVersion(const Json::Value& root) {
  const Json::Value& version = JsonHelper::member(root, m_versionTypeName);
  if (version.isString()) m_version = version.asString();
  YUX_DEBUG(version.isString() ? 1703 : 1702) << m_version;
}

// A section left at NONE is skipped, so the default from an earlier document stays in force.
// IO_API is never set here, as the IO section is opened as IO_LAMBDA.
void Document::publishDefaults() const {
  for (unsigned list = 0; list < LIST_COUNT; ++list) {
    if (m_defaults[list] != types::NONE) setDefaultResult(list, m_defaults[list]);
  }
}

types::REPORTING_MODE Document::reportingMode() const {
  return m_reporting ? m_reporting->m_mode : types::REPORTING_MODE::UNSET;
}

size_t Document::policyCount(unsigned list) const {
  if (list < LIST_COUNT) return m_lists[list].size();
  YUX_DEBUG(1704);
  return 0;
}

// An unknown list gives null, but a position past the end of a known list throws
// std::out_of_range.
std::shared_ptr<const BasePolicy> Document::policy(unsigned list, size_t position) const {
  if (list < LIST_COUNT) return m_lists[list].at(position);
  YUX_DEBUG(1705);
  return nullptr;
}

bool Document::hasReportType() const {
  for (const auto list : {PROCESS, API, FILE, HOST, IP, HTTP}) {
    for (const auto& rule : m_lists[list]) {
      if (rule->getType() == types::REPORT) return true;
    }
  }
  YUX_DEBUG(1707);
  return false;
}

// Lists are replaced, not merged: two local FILE rules displace five present ones, while an empty
// local list leaves the five. The rules are shared, but the index must be rebuilt because the
// assignment changes what it points into. Section defaults are not taken over, and execution can
// only be forbidden here, never allowed again. Since it changes the document, call it before
// checks share it.
void Document::addLocalPolicy(const Document& local) {
  for (unsigned list = 0; list < LIST_COUNT; ++list) {
    if (local.m_lists[list].empty()) continue;
    m_lists[list] = local.m_lists[list];
    indexSection(list);
  }
  if (!local.canAllowExecution()) m_execMode->m_allowExecution = false;
}

std::atomic<QUORVEL_REPORT_TYPE>* Document::defaultOf(unsigned list) {
  // Must follow the order of POLICY_TYPE. IO_API has no default of its own, so callers have to
  // expect null for it as well as for an index out of range.
  static constexpr std::atomic<QUORVEL_REPORT_TYPE>* kDefaults[LIST_COUNT] = {
      &m_processReportType, &m_ioReportType,   nullptr,         &m_apiReportType,
      &m_fileReportType,    &m_hostReportType, &m_ipReportType, &m_httpReportType};
  return list < LIST_COUNT ? kDefaults[list] : nullptr;
}

// Never empty: an unset default, or a list that has none, reads as "alert".
std::string Document::getDefaultResult(unsigned list) {
  const auto* result = defaultOf(list);
  return getReportType(result ? result->load() : types::NONE);
}

bool Document::isDefaultResultBlock(unsigned list) {
  const auto* result = defaultOf(list);
  if (!result) YUX_DEBUG(1705);
  return result && *result == types::BLOCK;
}

void Document::setDefaultResult(unsigned list, QUORVEL_REPORT_TYPE result) {
  if (auto* stored = defaultOf(list)) {
    *stored = result;
  } else {
    YUX_DEBUG(1705);
  }
}

std::string Document::getReportType(QUORVEL_REPORT_TYPE result) {
  return BasePolicy::toWord(result == types::BLOCK ? types::BLOCK : types::ALERT);
}

}  // namespace quorvel::policy
