#pragma once

#include <array>

#include "acquisition/BaseDownloader.h"
#include "utils/Immortal.h"
#include "utils/Types.h"

namespace quorvel::policy {

/// For Azure Functions: the policy service hands out three signed URLs, from which the policies
/// are then fetched. The URLs grant access, so no log line may hold them.
class HttpDownloader final : public BaseDownloader {
 public:
  static constexpr const char* m_signedUrlRootKey = "Data";
  static constexpr const char* m_accountPolicyUrlKey = "AccountPolicyUrl";
  static constexpr const char* m_functionPolicyUrlKey = "FunctionAppPolicyUrl";
  /// The service spells it so.
  static constexpr const char* m_functionPersistentPolicyUrlKey = "FunctionAppPersistentPoicyUrl";
  /// Many times a signed URL's usual length.
  static constexpr size_t kMaxSignedUrlSize = size_t{8} << 10;

  static std::unique_ptr<BaseDownloader> create(const std::string& policyEndpoint,
                                                bool isMainProcess);

  void init() override;
  std::string functionPolicy() override { return fetchPolicy(types::FUNCTION_POLICY); }
  std::string persistentPolicy() override { return fetchPolicy(types::PERSISTENT_POLICY); }
  std::string accountPolicy() override { return fetchPolicy(types::ACCOUNT_POLICY); }
  std::string defaultPolicyVersion() const override { return "0.0"; }
  void forget(types::POLICY_TYPE type) override { m_received[type] = false; }

 private:
  HttpDownloader(std::string policyEndpoint, bool isMainProcess)
      : m_policyEndpoint(std::move(policyEndpoint)), m_isMainProcess(isMainProcess) {}

  void setAccountId() override;
  void setUuid() override {}
  void setRegion() override;
  void setFunctionName() override;
  void setFunctionId() override;
  void setVersion() override { m_version = "1"; }
  void setResourceGroup(const std::string& text);

  static bool singnedUrlAvailable();
  void fetchSignedUrls(bool force) const;
  /// False when the answer cannot be used, and then the URLs are left as they were: not JSON, no
  /// object "Data", no URL for the account or the function, or a URL that isSignedUrl() refuses.
  static bool parseUrlData(const std::string& answer);
  /// Whether a URL of the answer may be kept: empty, or http(s) and at most kMaxSignedUrlSize.
  static bool isSignedUrl(const std::string& url);
  static std::string getPolicyUrl(types::POLICY_TYPE type);
  std::string fetchPolicy(types::POLICY_TYPE type);

  /// Process-wide, under the signed URLs lock.
  static utils::Immortal<std::string> m_accountPolicyUrl, m_functionPolicyUrl,
      m_functionPersistentPolicyUrl;

  std::string m_policyEndpoint;
  std::string m_resourceGroup;
  bool m_isMainProcess;
  /// By kind: whether a policy came since the last forget(), which a 304 can then stand for.
  /// Process-wide, as S3's ETags are: an engine made again keeps what its predecessor accepted, and
  /// may be answered 304 for it. Downloads run one at a time, at start or in the refresh.
  static std::array<bool, 3> m_received;
};

}  // namespace quorvel::policy
