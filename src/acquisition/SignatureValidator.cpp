#include "acquisition/SignatureValidator.h"

#include <json/value.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <utility>

#include "log/Log.h"
#include "utils/Base64.h"
#include "utils/CryptoHelper.h"
#include "utils/Handles.h"
#include "utils/JsonScanner.h"

namespace quorvel::policy {
namespace {

using utils::JsonScanner;

void freeBytes(unsigned char* bytes) { OPENSSL_free(bytes); }
void freeSequence(ASN1_SEQUENCE_ANY* sequence) { sk_ASN1_TYPE_pop_free(sequence, ASN1_TYPE_free); }

/// A name out of a refused text, short enough for a log line.
std::string excerpt(const std::string& text) {
  constexpr size_t kLongest = 40;
  return '"' + text.substr(0, kLongest) + (text.size() > kLongest ? "...\"" : "\"");
}

// The envelope comes from a service, or from a file that others may have planted. So it is taken
// only as what it must be, an object of three texts, and refused at the first byte that does not
// fit: an array, a number or an object in it is never read, let alone made into a tree.
bool readEnvelope(const std::string& text, std::string& header, std::string& payload,
                  std::string& signature) {
  const std::pair<const char*, std::string*> members[] = {
      {"protected", &header}, {"payload", &payload}, {"signature", &signature}};
  bool seen[std::size(members)] = {};
  std::string refusal;
  const auto visit = [&](JsonScanner::Path path, JsonScanner::Kind kind, std::string& value) {
    if (path.empty()) {
      if (kind != JsonScanner::Kind::OBJECT) refusal = "not an object";
      return refusal.empty();
    }
    const std::string& name = path[0].key;
    const auto* member = std::find_if(std::begin(members), std::end(members),
                                      [&](const auto& entry) { return name == entry.first; });
    if (member == std::end(members)) {
      refusal = "a member " + excerpt(name);
    } else if (kind != JsonScanner::Kind::STRING) {
      refusal = excerpt(name) + " not a text";
    } else if (std::exchange(seen[member - members], true)) {
      refusal = excerpt(name) + " twice";
    } else {
      *member->second = std::move(value);
    }
    return refusal.empty();
  };

  JsonScanner scanner(text, 1);
  switch (scanner.scan(visit)) {
    case JsonScanner::Result::VALID: return true;
    case JsonScanner::Result::MALFORMED:
      YUX_ERROR(1200) << "at byte " << scanner.offset() << " of " << text.size();
      return false;
    case JsonScanner::Result::TOO_DEEP:
    case JsonScanner::Result::REFUSED:
      YUX_ERROR(1201) << refusal << " at byte " << scanner.offset() << " of " << text.size();
      return false;
  }
  return false;
}

std::string styled(const std::string& header, const std::string& payload,
                   const std::string& signature) {
  Json::Value envelope(Json::objectValue);
  envelope["protected"] = header;
  envelope["payload"] = payload;
  envelope["signature"] = signature;
  return envelope.toStyledString();
}

/// Whether `signature` holds for the parts of the signed data, which are never put together.
bool verifyParts(const std::string& pem, const std::string& signature,
                 std::initializer_list<std::string_view> parts) {
  const auto key = SignatureValidator::createKey(pem);
  const utils::Owned<EVP_MD_CTX, EVP_MD_CTX_free> digest(EVP_MD_CTX_new());
  bool valid = key && digest && EVP_DigestInit(digest.get(), EVP_sha256()) > 0;
  for (const std::string_view part : parts) {
    valid = valid && EVP_DigestUpdate(digest.get(), part.data(), part.size()) > 0;
  }
  valid = valid &&
          EVP_VerifyFinal(digest.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          static_cast<unsigned>(signature.size()), key.get()) == 1;
  ERR_clear_error();
  return valid;
}

}  // namespace

bool SignatureValidator::verifyPolicy() {
  if (m_signedText.empty()) {
    YUX_DEBUG(2101);
    return false;
  }
  std::string header;
  std::string payload;
  std::string signature;
  if (!readEnvelope(m_signedText, header, payload, signature)) return false;

  YUX_DEBUG(2100) << styled(header, payload, signature);
  const bool valid =
      verifyParts(m_publicKey, jose::b64::decode_uri(signature), {header, ".", payload});
  if (valid) m_payload = std::move(payload);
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
  return verifyParts(pem, signature, {data});
}

}  // namespace quorvel::policy
