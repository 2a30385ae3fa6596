#pragma once

#include <json/value.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "policy/document/RuleKinds.h"
#include "policy/document/SectionIndex.h"
#include "policy/document/Settings.h"

namespace quorvel::policy {

/// One parsed policy. Built on the thread that fetched it, then shared read-only with the checks
/// of every thread; it lives until the last of them is done.
///
/// Whether a section blocks is not a property of one document: each section has one process-wide
/// default, which follows the document that was last put in force.
class Document {
 public:
  enum POLICY_TYPE : unsigned { PROCESS, IO_LAMBDA, IO_API, API, FILE, HOST, IP, HTTP, LIST_COUNT };
  using Base = std::shared_ptr<const Document>;
  using RuleList = std::vector<std::shared_ptr<const BasePolicy>>;

  static constexpr std::string_view m_versionTypeName = "policyVersion";

  /// Never fails. `base` is the function document when this is the account document, whose
  /// sections then block wherever the base's do.
  static std::unique_ptr<Document> create(const Json::Value& root, const Base& base,
                                          const std::string& functionId);
  ~Document();

  /// Makes this document's section results the process-wide defaults. Parsing alone does not: a
  /// document may yet be rejected.
  void publishDefaults() const;

  std::string token() const { return m_token ? m_token->m_token : ""; }
  bool canAllowExecution() const { return m_execMode->m_allowExecution; }
  types::REPORTING_MODE reportingMode() const;
  const Update* update() const { return m_update.get(); }
  const Reporting* reporting() const { return m_reporting.get(); }
  const std::string& version() const { return m_version; }
  /// Tells this document from every other of the process, one made later at the same address too.
  uint64_t serial() const { return m_serial; }
  void replaceVersion(const std::string& version) { m_version = version; }

  const RuleList& policies(POLICY_TYPE list) const { return m_lists.at(list); }
  /// The rules of a list as checks take them.
  const SectionIndex& section(POLICY_TYPE list) const { return *m_sections.at(list); }
  size_t policyCount(unsigned list) const;
  std::shared_ptr<const BasePolicy> policy(unsigned list, size_t position) const;
  /// Whether any rule outside the IO section has the result "report".
  bool hasReportType() const;
  /// Takes over every list for which `local` has rules, and its ban on execution.
  void addLocalPolicy(const Document& local);

  static std::string getDefaultResult(unsigned list);
  static bool isDefaultResultBlock(unsigned list);
  static void setDefaultResult(unsigned list, types::QUORVEL_REPORT_TYPE result);
  /// "block" for a block, "alert" for all else.
  static std::string getReportType(types::QUORVEL_REPORT_TYPE result);

 private:
  struct Source {
    const Json::Value& root;
    const Document* base;
    const std::string& functionId;
  };

  Document() = default;
  static uint64_t nextSerial() {
    static std::atomic<uint64_t> made{0};
    return ++made;
  }

  void createProcessPolicy(const Source& source);
  void createIOPolicy(const Source& source);
  void createAPIPolicy(const Source& source) { createSection<policy::API>(source, API); }
  void createFilePolicy(const Source& source) { createSection<File>(source, FILE); }
  void createHostPolicy(const Source& source) { createSection<Host>(source, HOST); }
  void createIPPolicy(const Source& source) { createSection<policy::IP>(source, IP); }
  void createHTTPPolicy(const Source& source) { createSection<policy::HTTP>(source, HTTP); }

  template <typename Kind>
  void createSection(const Source& source, POLICY_TYPE list) {
    const Json::Value& matches = openSection(source, Kind::m_typeName, list);
    for (auto& rule : Kind::create(matches, m_results[list], source.functionId)) {
      m_lists[list].push_back(std::move(rule));
    }
  }
  /// Settles the section's result and returns its "matches" (an empty array when it has none);
  /// null without the section. The value lives as long as the source.
  const Json::Value& openSection(const Source& source, std::string_view key, POLICY_TYPE list);
  void setVersion(const Json::Value& root);
  void indexSection(unsigned list) {
    m_sections[list] = std::make_unique<SectionIndex>(m_lists[list], list);
  }

  static std::atomic<types::QUORVEL_REPORT_TYPE>* defaultOf(unsigned list);
  static std::atomic<types::QUORVEL_REPORT_TYPE> m_processReportType, m_ioReportType,
      m_apiReportType, m_fileReportType, m_hostReportType, m_ipReportType, m_httpReportType;

  std::unique_ptr<Token> m_token;
  std::unique_ptr<Update> m_update;
  std::unique_ptr<ExecMode> m_execMode;
  std::unique_ptr<Reporting> m_reporting;
  std::array<RuleList, LIST_COUNT> m_lists;
  /// Over m_lists, which they point into; made again whenever a list changes.
  std::array<std::unique_ptr<const SectionIndex>, LIST_COUNT> m_sections;
  std::string m_version;
  const uint64_t m_serial = nextSerial();
  /// Each section's result word, which its entries fall back on.
  std::array<std::string, LIST_COUNT> m_results;
  /// What publishDefaults() stores; NONE leaves a default as it is.
  std::array<types::QUORVEL_REPORT_TYPE, LIST_COUNT> m_defaults{};
};

}  // namespace quorvel::policy
