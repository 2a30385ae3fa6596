#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>

#include "BuildSettings.h"

namespace quorvel::policy {

/// Checks that one envelope, a flattened JSON Web Signature, was signed by the policy signer.
/// The algorithm is RS256 whatever the envelope's header claims.
class SignatureValidator {
 public:
  /// Its bytes also go into the bearer token of reports.
  static constexpr const char* m_publicKey = build::kPolicyPublicKey;

  explicit SignatureValidator(std::string signedText) : m_signedText(std::move(signedText)) {}

  bool verifyPolicy();
  /// Still in base64url. Empty unless verifyPolicy() succeeded.
  const std::string& payload() const { return m_payload; }
  const std::string& signedText() const { return m_signedText; }

  /// Null when the text holds no RSA public key.
  static std::shared_ptr<EVP_PKEY> createKey(const std::string& pem);
  static bool verifySignature(const std::string& pem, const std::string& signature,
                              const std::string& data);

 private:
  std::string m_payload;
  std::string m_signedText;
};

}  // namespace quorvel::policy
