#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "policy/document/Document.h"
#include "policy/handlers/BaseHandler.h"
#include "utils/Immortal.h"

namespace quorvel::policy {

/// Takes one event through the rules of the function and the account document, and reports it.
/// Belongs to the checking thread, which keeps the identity and both documents alive meanwhile.
class PolicyHandler {
 public:
  using Result = types::QUORVEL_REPORT_TYPE;
  using Text = const std::string&;

  static std::unique_ptr<PolicyHandler> create(const logger::ReportInfo& info,
                                               const Document& function, const Document& account,
                                               types::REPORTING_MODE mode);

  using Names = std::vector<std::string>;

  Result handleFileOpen(Text path, Text mode) const;
  /// An open that reaches a file by several `paths`: as written, and where its links lead. Sets
  /// `named` to the index of the one that the verdict is about. Without `report`, nothing is sent
  /// and the verdict is only given.
  Result handleFileOpen(const Names& paths, Text mode, std::size_t& named,
                        bool report = true) const;
  Result handleCreateProcess(Text path, const std::vector<std::string>& args) const;
  Result handleAPIPolicy(Text apiType, Text data, Text service, Text action, Text resource,
                         Text response) const;
  Result handleHTTPPolicy(Text httpType, Text data, Text method, Text url, Text port,
                          Text sixth) const;
  Result handleIOLambdaPolicy(Text type, Text input, Text output, bool report) const;
  /// A connection to an address that look-ups gave to `hosts`, newest first. Sets
  /// `decidedByAddress` when a named host is alerted or blocked for its address, and `named` to
  /// the index of the name that the verdict is about.
  Result handleHostConnect(const Names& hosts, Text ip, Text port, bool& decidedByAddress,
                           std::size_t& named) const;
  Result hanldeHostPolicies(Text host, Text ip, Text port) const;
  Result handleIPPolicies(Text ip, Text port) const;
  bool isHostAllowed(Text host) const;

  /// Queues the report with which an invocation starts.
  bool reportPolicies() const;

 private:
  using Hosts = std::unordered_set<std::string>;

  PolicyHandler(const logger::ReportInfo& info, const Document& function, const Document& account,
                types::REPORTING_MODE mode)
      : m_info(info), m_function(function), m_account(account), m_mode(mode) {}

  /// The rules of both documents, as long as the documents live.
  ActiveRules rulesOf(Document::POLICY_TYPE list) const;

  /// Judges every name, and reports the one with the strictest verdict.
  Result hanldeHostPolicies(const Names& hosts, Text ip, Text port, std::size_t& named) const;
  /// What the HTTP check has already answered for a host whose name a host rule objects to.
  enum class Excuse { NONE, ALLOWED, REPORTED };
  Excuse httpExcuseOf(Text host) const;

  BaseHandler::Aggregate aggregate() const;
  /// Decides, reports, and logs the result under `code`.
  Result apply(const BaseHandler& handler, unsigned code) const;

  /// What the HTTP checks found out about hosts, for the connections that follow their requests.
  struct Verdicts {
    /// Hosts whose request an allow rule passed: the host rules do not deny them.
    Hosts allowed;
    /// Hosts that an HTTP alert or block was reported for: the host rules report them no more.
    Hosts reported;
    /// The serials of the documents whose verdicts these are.
    std::pair<uint64_t, uint64_t> documents{};
  };
  /// The verdicts under this check's documents. Under the HTTP hosts lock.
  Verdicts& verdicts() const;
  void remember(bool allowed, const std::vector<std::string>& hosts) const;

  static utils::Immortal<Verdicts> m_httpVerdicts;

  const logger::ReportInfo& m_info;
  const Document& m_function;
  const Document& m_account;
  const types::REPORTING_MODE m_mode;
};

}  // namespace quorvel::policy
