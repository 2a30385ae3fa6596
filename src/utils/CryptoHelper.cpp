#include "utils/CryptoHelper.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace quorvel::crypto {

std::string ByteBuffer::hexEncoded() const {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * m_bytes.size());
  for (const unsigned char byte : m_bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// The host's OpenSSL configuration is meant for the host's copy and could load modules linked
// against that. An exit handler would pull libcrypto from under our last reports. The tables
// of names and messages serve nothing that we call, and every child process would have to fill
// them.
void CryptoHelper::initialise() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT |
                          OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS |
                          OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
                      nullptr);
}

std::unique_ptr<ByteBuffer> CryptoHelper::sha256HMAC(const ByteBuffer& data,
                                                     const ByteBuffer& key) {
  initialise();
  auto digest = std::make_unique<ByteBuffer>(SHA256_DIGEST_LENGTH);
  // To libcrypto a null key is not an empty key but a missing one.
  const void* keyBytes = key.size() > 0 ? static_cast<const void*>(key.data()) : "";
  HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()), data.data(), data.size(),
       digest->data(), nullptr);
  return digest;
}

std::unique_ptr<ByteBuffer> CryptoHelper::sha256Hash(const std::string& text) {
  initialise();
  auto digest = std::make_unique<ByteBuffer>(SHA256_DIGEST_LENGTH);
  EVP_Digest(text.data(), text.size(), digest->data(), nullptr, EVP_sha256(), nullptr);
  return digest;
}

std::string CryptoHelper::sha256HashString(const std::string& text) {
  return sha256Hash(text)->hexEncoded();
}

}  // namespace quorvel::crypto
