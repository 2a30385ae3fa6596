#pragma once

#include <memory>
#include <string>

#include "acquisition/PolicyVerifier.h"
#include "utils/Types.h"

namespace quorvel::policy {

/// Fetches the signed texts of the function's three policies. Owned by the policy manager. One
/// thread fetches at a time; any thread may read the identity.
class BaseDownloader : public PolicyVerifier {
 public:
  enum DOWNLOAD_STATE : unsigned {
    INITIAL,
    INVALID_SIGNATURE,
    FAILED,
    NOT_FOUND,
    NOT_MODIFIED,
    NEW_POLICY,
  };

  // Each gives an empty text unless state() is NEW_POLICY afterwards.
  virtual std::string functionPolicy() = 0;
  virtual std::string persistentPolicy() = 0;
  virtual std::string accountPolicy() = 0;
  /// Has the next fetch of this policy bring its text, even if that has not changed.
  virtual void forget(types::POLICY_TYPE /*type*/) {}
  /// The version that marks a document as made from a fallback text.
  virtual std::string defaultPolicyVersion() const = 0;

  /// How the last fetch ended.
  DOWNLOAD_STATE state() const { return m_state; }
  std::string getBucketName() const { return "quorvel-yux-" + m_accountId; }

  const std::string& getAccountId() const override { return m_accountId; }
  const std::string& getUuid() const override { return m_uuid; }
  const std::string& getFunctionName() const override { return m_functionName; }
  const std::string& getVersion() const override { return m_version; }
  const std::string& getRegion() const override { return m_region; }
  const std::string& getFunctionId() const { return m_functionId; }

 protected:
  /// An identity variable. When it is empty, the error `missingCode` is logged.
  static std::string readVariable(const char* name, unsigned missingCode);

  DOWNLOAD_STATE m_state = INITIAL;
  std::string m_accountId, m_uuid, m_region, m_functionName, m_version, m_functionId;
};

class DownloaderFactory {
 public:
  /// An initialised downloader: for the policy service, or for S3 when the endpoint is empty.
  /// Outside the main process it only serves as the identity, and makes no request.
  static std::unique_ptr<BaseDownloader> createDownloader(const std::string& policyEndpoint,
                                                          bool isMainProcess);
};

}  // namespace quorvel::policy
