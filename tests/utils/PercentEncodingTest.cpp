#include "utils/PercentEncoding.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "utils/Handles.h"

namespace quorvel::test {
namespace {

using namespace std::literals;
using utils::lenientPercentDecode;

TEST(PercentEncoding, DecodesOnlyAPercentSignAndTwoHexadecimalDigits) {
  const std::pair<std::string, std::string> cases[] = {
      {"%3Cscript%3E", "<script>"},
      {"%4a%4A%4f%4F%ff%FF", "JJOO\xff\xff"},
      {"%C3%A9", "\u00e9"},
      {"%252e", "%2e"},
      {"%2B+", "++"},
      {"a%00b%00", "a\0b\0"s},
      {"a\0%41"s, "a\0A"s},
      // What is not an escape stays as it is, and the next "%" may begin one.
      {"", ""},
      {"%", "%"},
      {"a%", "a%"},
      {"%4", "%4"},
      {"%41%", "A%"},
      {"%4\0"s, "%4\0"s},
      {"%%", "%%"},
      {"%%41", "%A"},
      {"%a%41", "%aA"},
      {"%4g%g4%zz", "%4g%g4%zz"},
      {"%+4%-1% 41%0x41", "%+4%-1% 41%0x41"},
      {"%u0041", "%u0041"},
      {"%\xef\xbc\x94\xef\xbc\x91", "%\xef\xbc\x94\xef\xbc\x91"},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(lenientPercentDecode(text), decoded) << text;
}

/// libcurl's answer; the test binary reaches it through the library's forwarders.
std::string unescapedByLibcurl(const std::string& text) {
  // A length of 0 would make libcurl measure the text up to its first NUL.
  if (text.empty()) return text;
  int size = -1;
  const utils::Owned<char, curl_free> decoded(
      curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &size));
  if (!decoded) throw std::runtime_error("libcurl could not be asked");
  return {decoded.get(), static_cast<size_t>(size)};
}

TEST(PercentEncoding, AgreesWithLibcurlOnEveryEscape) {
  for (int first = 0; first <= UCHAR_MAX; ++first) {
    for (int second = 0; second <= UCHAR_MAX; ++second) {
      const std::string text = {'%', static_cast<char>(first), static_cast<char>(second)};
      ASSERT_EQ(lenientPercentDecode(text), unescapedByLibcurl(text)) << first << " " << second;
    }
  }
}

TEST(PercentEncoding, AgreesWithLibcurlOnRandomTexts) {
  // Mostly the bytes around which escapes go wrong.
  constexpr std::string_view kBytes = "%%%%%%0129aAfFgG+ \0\xff"sv;
  std::mt19937 random(16);
  std::uniform_int_distribution<size_t> length(1, 24);
  std::uniform_int_distribution<size_t> pick(0, kBytes.size() - 1);
  for (int round = 0; round < 100'000; ++round) {
    std::string text(length(random), '\0');
    for (char& c : text) c = kBytes[pick(random)];
    ASSERT_EQ(lenientPercentDecode(text), unescapedByLibcurl(text)) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace quorvel::test
