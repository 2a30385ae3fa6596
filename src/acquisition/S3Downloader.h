#pragma once

#include "acquisition/BaseDownloader.h"

namespace quorvel::policy {

/// For AWS Lambda: the policies are objects in the customer's own bucket.
class S3Downloader final : public BaseDownloader {
 public:
  static std::unique_ptr<BaseDownloader> create() { return std::make_unique<S3Downloader>(); }

  std::string functionPolicy() override;
  std::string persistentPolicy() override { return download(keyOf(types::PERSISTENT_POLICY)); }
  std::string accountPolicy() override { return download(keyOf(types::ACCOUNT_POLICY)); }
  void forget(types::POLICY_TYPE type) override;
  std::string defaultPolicyVersion() const override;

 private:
  std::string keyOf(types::POLICY_TYPE type) const;
  std::string download(const std::string& key);

  void setAccountId() override;
  /// It comes in one variable with the account id.
  void setUuid() override {}
  void setRegion() override;
  void setFunctionName() override;
  void setFunctionId() override;
  void setVersion() override;
};

}  // namespace quorvel::policy
