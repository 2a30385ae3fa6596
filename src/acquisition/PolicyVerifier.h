#pragma once

#include <string>

namespace quorvel::policy {

/// Knows who the function is, and so whether a signed document was made for it.
class PolicyVerifier {
 public:
  virtual ~PolicyVerifier() = default;

  /// Reads the identity from the environment. It does not change afterwards.
  virtual void init();
  /// Whether `token` is the digest of this identity.
  virtual bool verify(const std::string& token) const;

  virtual const std::string& getAccountId() const = 0;
  virtual const std::string& getUuid() const = 0;
  virtual const std::string& getFunctionName() const = 0;
  virtual const std::string& getVersion() const = 0;
  virtual const std::string& getRegion() const = 0;

 protected:
  virtual void setAccountId() = 0;
  virtual void setUuid() = 0;
  virtual void setRegion() = 0;
  virtual void setFunctionName() = 0;
  virtual void setFunctionId() = 0;
  virtual void setVersion() = 0;
};

}  // namespace quorvel::policy
