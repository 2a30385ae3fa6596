// Input: an envelope, in which $H, $P and $S stand for the header, payload and signature of a
// genuine one. No fuzzer would come up with those.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "Fuzzer.h"
#include "acquisition/SignatureValidator.h"
#include "utils/Base64.h"
#include "utils/CryptoHelper.h"
#include "utils/Handles.h"

namespace quorvel::fuzz {
namespace {

// Signs the text with SHA-256 and the key from the PEM file. The whole buffer is encoded, whatever
// length ends up in size, so the key has to give signatures of exactly 256 bytes, as 2048-bit RSA
// does.
std::string sign(const std::string& text) {
  crypto::CryptoHelper::initialise();
  const utils::Owned<BIO, BIO_free> file(BIO_new_file("/srv/build/throwaway-key.pem", "r"));
  expect(file != nullptr, "a build with a throw-away key");
  const utils::Owned<EVP_PKEY, EVP_PKEY_free> key(
      PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  const utils::Owned<EVP_MD_CTX, EVP_MD_CTX_free> digest(EVP_MD_CTX_new());
  jose::b64::Bytes signature(256);
  size_t size = signature.size();
  expect(EVP_DigestSignInit(digest.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
             EVP_DigestSignUpdate(digest.get(), text.data(), text.size()) == 1 &&
             EVP_DigestSignFinal(digest.get(), signature.data(), &size) == 1,
         "signing succeeds");
  return jose::b64::encode_uri(signature);
}

// Later marks stay in the text, and a text without the mark is left as it is.
void replaceFirst(std::string& text, std::string_view mark, const std::string& value) {
  if (const size_t at = text.find(mark); at != std::string::npos) {
    text.replace(at, mark.size(), value);
  }
}

}  // namespace

void run(const std::string& input) {
  // Static, so the key is read and the signature made on the first input only. The signature
  // covers the two encoded texts joined by a dot, as JWS has it, so both must be initialised
  // before it.
  static const std::string header = jose::b64::encode_uri(R"({"alg":"RS256"})");
  static const std::string payload = jose::b64::encode_uri(R"({"exec":"block"})");
  static const std::string signature = sign(header + '.' + payload);

  std::string envelope = input;
  // No inserted text can bring in a later mark, because base64 has no dollar sign.
  replaceFirst(envelope, "$H", header);
  replaceFirst(envelope, "$P", payload);
  replaceFirst(envelope, "$S", signature);
  policy::SignatureValidator validator(envelope);
  const bool accepted = validator.verifyPolicy();
  expect(validator.payload() == (accepted ? payload : ""), "only what was signed comes out");
  // This holds one way only: an envelope spelled differently may be accepted too.
  expect(accepted || input != R"({"protected":"$H","payload":"$P","signature":"$S"})",
         "the genuine envelope is accepted");

  expect(jose::b64::decode_uri(jose::b64::encode_uri(input)) == input, "base64 loses nothing");
}

}  // namespace quorvel::fuzz
