#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "acquisition/BaseDownloader.h"
#include "acquisition/PolicyParser.h"
#include "acquisition/SignatureValidator.h"
#include "policy/document/Document.h"
#include "report/ReportInfo.h"
#include "utils/Immortal.h"

namespace quorvel::policy {

/// The documents in force at one moment. Each is null until it has first been asked for.
struct Documents {
  std::shared_ptr<const Document> m_functionPolicy;
  std::shared_ptr<const Document> m_accountPolicy;
};

/// Keeps the function and the account document current. Owned by the engine. One thread at a time
/// downloads (the one that initialises, later the refresh task); any thread may ask the rest.
///
/// Checks work on a snapshot of the documents. So a new document is put in place without waiting
/// for them, however busy they are, and the old one goes with the last check that uses it.
class PolicyManager {
 public:
  static std::unique_ptr<PolicyManager> create(const std::string& policyEndpoint,
                                               bool isMainProcess);

  /// Each replaces its document: by a new policy, or else by the last accepted or built-in one.
  /// Without `download`, policies come from the files that the main process shares.
  void downloadFunctionPolicy(bool download);
  void downloadAccountPolicy(bool download);

  /// Never null.
  std::shared_ptr<const Documents> documents() const;
  /// The first mode that a document names stays for good.
  types::REPORTING_MODE reportingMode() const { return reportingMode(*documents()); }
  types::REPORTING_MODE reportingMode(const Documents& documents) const;
  bool shouldPrintReport() const;

  std::string getBucketName() const { return m_downloader->getBucketName(); }
  /// The name under which S3 serves the bucket.
  const std::string& getBucketHost() const { return m_bucketHost; }
  const std::string& getFunctionId() const { return m_downloader->getFunctionId(); }
  const std::string& getFunctionName() const { return m_downloader->getFunctionName(); }

  /// With `send`, tells the service when the function turned out to have no policy.
  void sendPolicyReport(const logger::ReportInfo& info, bool send) const;

  /// What a child started now must find in the shared files to run under the policies in force
  /// here: by file kind (the function's, then the account's), the digest of the signed text in
  /// force, or kNoRecord where none was ever accepted. A child hands on what it inherited. Any
  /// thread.
  static std::array<std::string, 2> recordsInForce();
  static constexpr const char* kNoRecord = "none";

 private:
  using State = BaseDownloader::DOWNLOAD_STATE;

  PolicyManager(const std::string& policyEndpoint, bool isMainProcess);

  static void updateDefaultMode();
  /// True when a new policy was accepted.
  bool replaceFunctionDocument(bool download);
  /// Null when nothing new was accepted.
  std::unique_ptr<Document> getPolicyDocument(types::POLICY_TYPE type, bool download, State& state);
  /// From the files that the main process shares: the record that the parent had in force, or
  /// without word of it, the newest that is accepted.
  std::unique_ptr<Document> loadPolicyDocument(types::POLICY_TYPE type, State& state);
  /// The document of one signed text, if it is accepted; with `download`, it is then shared.
  std::unique_ptr<Document> documentOf(types::POLICY_TYPE type, std::string raw, bool download,
                                       State& state);
  std::string downloadPolicy(types::POLICY_TYPE type, State& state);
  /// The payload, decoded, of an envelope whose signature holds.
  static std::string validateSignature(SignatureValidator& validator, State& state);
  void storePolicy(types::POLICY_TYPE type, const std::string& raw);
  std::unique_ptr<PolicyParser> createPolicyParser(types::POLICY_TYPE type) const;
  std::unique_ptr<Document> fallbackDocument(types::POLICY_TYPE type) const;
  /// Blocks every event, and making files executable.
  std::unique_ptr<Document> closedDocument(types::POLICY_TYPE type) const;
  /// In a child that has not found what its parent had in force: puts closed documents in place.
  void closeIfFailed();
  /// In the main process: shares the record in force again when the files no longer hold it.
  void keepShared(types::POLICY_TYPE type);
  /// The digest of the record of `type` that this child's parent had in force, kNoRecord, or
  /// nothing when it was started without one.
  static std::optional<std::string> inheritedRecord(types::POLICY_TYPE type);
  /// Notes the signed text of an accepted policy as the one in force. Under the documents lock.
  static void noteInForce(types::POLICY_TYPE type, const std::string& raw);
  /// Whether `state` says that the fallback text is still what the store holds for `type`.
  static bool isConfirmed(types::POLICY_TYPE type, State state);
  /// The fallback text's document under its own version, for a policy that is still in place.
  std::unique_ptr<Document> unchangedDocument(types::POLICY_TYPE type) const;
  static std::string& fallbackText(types::POLICY_TYPE type);
  void accept(types::POLICY_TYPE type, std::unique_ptr<Document> document);
  void install(types::POLICY_TYPE type, std::shared_ptr<const Document> document);

  /// The fallback texts: built in at first, then the last accepted policy of their kind.
  static utils::Immortal<std::string> m_defaultPolicy, m_accountDefaultPolicy;
  static const char* const m_defaultBlockPolicy;
  static const char* const m_failClosedPolicy;
  /// By file kind, as recordsInForce() gives them: the signed text in force and its digest.
  /// Under the documents lock.
  struct Record {
    std::string m_text;
    std::string m_digest = kNoRecord;
  };
  static utils::Immortal<std::array<Record, 2>> m_records;
  /// Which policy m_defaultPolicy was accepted as, if any.
  static std::optional<types::POLICY_TYPE> m_acceptedType;
  /// By kind: whether the last policy that the store served is the one accepted from it, which the
  /// fallback text holds. A 304 then confirms that text. An engine made again inherits these
  /// with the texts, and meets 304 for them at once.
  static std::array<bool, 3> m_lastAnswerAccepted;

  mutable std::atomic<types::REPORTING_MODE> m_reportingMode = types::REPORTING_MODE::UNSET;
  /// Under the documents lock.
  std::shared_ptr<const Documents> m_documents = std::make_shared<Documents>();
  std::unique_ptr<BaseDownloader> m_downloader;
  std::string m_bucketHost;
  bool m_functionPolicyNotFound = false;
  /// In a child: it has not found the record that its parent had in force, and blocks all.
  bool m_failsClosed = false;
};

}  // namespace quorvel::policy
