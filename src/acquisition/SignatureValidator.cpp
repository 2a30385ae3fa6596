#include "acquisition/SignatureValidator.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "logger/Log.h"
#include "utils/Base64.h"
#include "utils/CryptoHelper.h"
#include "utils/Handles.h"
#include "utils/JsonHelper.h"

namespace quorvel::policy {
namespace {

void freeBytes(unsigned char* bytes) { OPENSSL_free(bytes); }
void freeSequence(ASN1_SEQUENCE_ANY* sequence) { sk_ASN1_TYPE_pop_free(sequence, ASN1_TYPE_free); }

}  // namespace

bool SignatureValidator::verifyPolicy() {
  if (m_signedText.empty()) {
    YUX_DEBUG(2101);
    return false;
  }
  const Json::Value envelope = utils::JsonHelper::parseJson(m_signedText);
  if (envelope.isNull()) {
    YUX_ERROR(1200);
    return false;
  }
  if (!envelope.isObject()) return false;
  const Json::Value header = envelope.get("protected", "");
  const Json::Value payload = envelope.get("payload", "");
  const Json::Value signature = envelope.get("signature", "");
  if (!header.isString() || !payload.isString() || !signature.isString()) return false;

  YUX_DEBUG(2100) << envelope.toStyledString();
  const bool valid = verifySignature(m_publicKey, jose::b64::decode_uri(signature.asString()),
                                     header.asString() + "." + payload.asString());
  if (valid) m_payload = payload.asString();
  return valid;
}

// Not PEM_read_bio_PUBKEY(): it first sets up a decoder for every kind of key there is, which takes
// longer than all the rest of a child's start-up together.
std::shared_ptr<EVP_PKEY> SignatureValidator::createKey(const std::string& pem) {
  crypto::CryptoHelper::initialise();
  const utils::Owned<BIO, BIO_free> text(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  unsigned char* der = nullptr;
  long size = 0;
  if (!text || PEM_bytes_read_bio(&der, &size, nullptr, PEM_STRING_PUBLIC, text.get(), nullptr,
                                  nullptr) != 1) {
    return nullptr;
  }
  const utils::Owned<unsigned char, freeBytes> owner(der);

  // A SubjectPublicKeyInfo is the algorithm, then the key as a bit string.
  const unsigned char* next = der;
  const utils::Owned<ASN1_SEQUENCE_ANY, freeSequence> info(
      d2i_ASN1_SEQUENCE_ANY(nullptr, &next, size));
  const ASN1_TYPE* bits = sk_ASN1_TYPE_value(info.get(), 1);
  if (!bits || bits->type != V_ASN1_BIT_STRING) return nullptr;
  next = bits->value.bit_string->data;
  EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &next, bits->value.bit_string->length);
  return key ? std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free) : nullptr;
}

bool SignatureValidator::verifySignature(const std::string& pem, const std::string& signature,
                                         const std::string& data) {
  const auto key = createKey(pem);
  const utils::Owned<EVP_MD_CTX, EVP_MD_CTX_free> digest(EVP_MD_CTX_new());
  const bool valid =
      key && digest && EVP_DigestInit(digest.get(), EVP_sha256()) > 0 &&
      EVP_DigestUpdate(digest.get(), data.data(), data.size()) > 0 &&
      EVP_VerifyFinal(digest.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                      static_cast<unsigned>(signature.size()), key.get()) == 1;
  ERR_clear_error();
  return valid;
}

}  // namespace quorvel::policy
