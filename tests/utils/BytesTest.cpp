#include <gtest/gtest.h>

#include "utils/Base64.h"
#include "utils/CryptoHelper.h"

namespace quorvel::test {
namespace {

using crypto::ByteBuffer;
using crypto::CryptoHelper;
using namespace std::string_literals;
namespace b64 = jose::b64;

TEST(CryptoHelper, GivesThePublishedDigests) {
  // FIPS 180-2, and case 2 of RFC 4231.
  EXPECT_EQ(CryptoHelper::sha256HashString(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(CryptoHelper::sha256HashString("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(
      CryptoHelper::sha256HMAC(ByteBuffer("what do ya want for nothing?"s), ByteBuffer("Jefe"s))
          ->hexEncoded(),
      "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(CryptoHelper::sha256HMAC(ByteBuffer(""s), ByteBuffer(""s))->hexEncoded(),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Base64, EncodesAndDecodesBothAlphabets) {
  const struct {
    std::string bytes, standard, urlSafe;
  } cases[] = {{"", "", ""},
               {"f", "Zg==", "Zg=="},
               {"fo", "Zm8=", "Zm8="},
               {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
               {"\xfb\xff\xfe\0"s, "+//+AA==", "-__-AA=="}};
  for (const auto& row : cases) {
    EXPECT_EQ(b64::encode(row.bytes), row.standard);
    EXPECT_EQ(b64::encode_uri(row.bytes), row.urlSafe);
    EXPECT_EQ(b64::decode(row.standard), row.bytes);
    EXPECT_EQ(b64::decode_uri(row.urlSafe), row.bytes);
    EXPECT_EQ(b64::decode_uri(row.standard), row.bytes);
  }
}

TEST(Base64, StopsAtTheFirstForeignCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v\nYmFy", "foo"}, {"Zg==Zg==", "f"},    {"Zm8=-_", "fo"},  {"Z", ""},
      {"Zm9vY", "foo"},      {"Zm9v\0Zg"s, "foo"}, {"Zg\xffZg", "f"}, {" Zg", ""}};
  for (const auto& [text, bytes] : cases) EXPECT_EQ(b64::decode_uri(text), bytes) << text;
  EXPECT_EQ(b64::decode("Zm9v-__-"s), "foo");
}

}  // namespace
}  // namespace quorvel::test
