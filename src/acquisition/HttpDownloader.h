#pragma once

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

  static std::unique_ptr<BaseDownloader> create(const std::string& policyEndpoint,
                                                bool isMainProcess);

  void init() override;
  std::string functionPolicy() override { return fetchPolicy(types::FUNCTION_POLICY); }
  std::string persistentPolicy() override { return fetchPolicy(types::PERSISTENT_POLICY); }
  std::string accountPolicy() override { return fetchPolicy(types::ACCOUNT_POLICY); }
  std::string defaultPolicyVersion() const override { return "0.0"; }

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
  static void parseUrlData(const std::string& answer);
  static std::string getPolicyUrl(types::POLICY_TYPE type);
  std::string fetchPolicy(types::POLICY_TYPE type);

  /// Process-wide, under the signed URLs lock.
  static utils::Immortal<std::string> m_accountPolicyUrl, m_functionPolicyUrl,
      m_functionPersistentPolicyUrl;

  std::string m_policyEndpoint;
  std::string m_resourceGroup;
  bool m_isMainProcess;
};

}  // namespace quorvel::policy
