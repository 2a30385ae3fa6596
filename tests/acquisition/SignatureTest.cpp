#include <gtest/gtest.h>

#include "acquisition/SignatureValidator.h"
#include "support/Services.h"
#include "utils/Base64.h"

namespace quorvel::test {
namespace {

using policy::SignatureValidator;

const std::string kOurKey = kBuildDir / "throwaway-key.pem";

std::string base64Url(const std::string& bytes) {
  return outputOf({"basenc", "--base64url", "-w0"}, bytes);
}

/// An envelope around "{}", signed by `openssl dgst` with these options.
Json::Value envelope(const std::string& header, Strings options) {
  Json::Value parts;
  parts["protected"] = base64Url(header);
  parts["payload"] = "e30";
  options.insert(options.begin(), {"openssl", "dgst"});
  parts["signature"] = base64Url(outputOf(options, parts["protected"].asString() + ".e30"));
  return parts;
}

bool isValid(const Json::Value& parts) { return SignatureValidator(toText(parts)).verifyPolicy(); }

TEST(SignatureValidator, YieldsThePayloadOfAGenuineEnvelope) {
  const std::string document = R"({"a": "???>>>~~~"})";
  SignatureValidator validator(sign(document));
  ASSERT_TRUE(validator.verifyPolicy());
  EXPECT_EQ(jose::b64::decode_uri(validator.payload()), document);
}

TEST(SignatureValidator, UsesOurKeyAndAlgorithmWhateverTheHeaderSays) {
  outputOf({"openssl", "genrsa", "-out", "other.pem", "2048"});
  const std::string publicKey = readFile(kBuildDir / "throwaway-key.pub.pem");
  EXPECT_TRUE(isValid(envelope(R"({"alg":"none"})", {"-sha256", "-sign", kOurKey})));
  EXPECT_FALSE(isValid(envelope(R"({"alg":"RS256"})", {"-sha256", "-sign", "other.pem"})));
  EXPECT_FALSE(isValid(envelope(R"({"alg":"RS512"})", {"-sha512", "-sign", kOurKey})));
  EXPECT_FALSE(isValid(envelope(R"({"alg":"HS256"})", {"-sha256", "-binary", "-hmac", publicKey})));
  EXPECT_FALSE(isValid(envelope(R"({"alg":"PS256"})",
                                {"-sha256", "-sign", kOurKey, "-sigopt", "rsa_padding_mode:pss"})));
}

TEST(SignatureValidator, RefusesAnyChangeToAMember) {
  const Json::Value genuine = json(sign("{}"));
  for (const char* member : {"protected", "payload", "signature"}) {
    const std::string text = genuine[member].asString();
    const Json::Value replacements[] = {
        "A" + text,       text + "AAAA",    text.substr(0, text.size() - 2), "", 5, Json::nullValue,
        Json::arrayValue, Json::objectValue};
    for (const auto& replacement : replacements) {
      Json::Value changed = genuine;
      changed[member] = replacement;
      EXPECT_FALSE(isValid(changed)) << toText(changed);
    }
  }
  for (const char* text : {"", "null", "[]", "{}", "7", "{"}) {
    EXPECT_FALSE(SignatureValidator(text).verifyPolicy()) << text;
  }
}

}  // namespace
}  // namespace quorvel::test
