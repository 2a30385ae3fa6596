#include "utils/HtmlEntities.h"

#include <gtest/gtest.h>

#include "support/Process.h"

namespace quorvel::test {
namespace {

using namespace std::string_literals;

/// Decodes both ways, each in a buffer with no byte to spare.
std::string decode(const std::string& text) {
  std::vector<char> separate(text.size() + 1);
  std::vector<char> inPlace(text.c_str(), text.c_str() + text.size() + 1);
  errno = EDOM;
  const std::string decoded(separate.data(),
                            decode_html_entities_utf8(separate.data(), text.c_str()));
  EXPECT_EQ(errno, EDOM);
  EXPECT_EQ(separate[decoded.size()], '\0');
  EXPECT_TRUE(decoded ==
              std::string(inPlace.data(), decode_html_entities_utf8(inPlace.data(), nullptr)));
  return decoded;
}

TEST(HtmlEntities, AreDecodedOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"a&lt;b&gt;c", "a<b>c"},
      {"&amp;lt;", "&lt;"},
      {"&&lt;&no&gt;", "&<&no>"},
      {"&#65;&#x41;&#X41;", "AAA"},
      {"&# +65;&#x0x41;&#00000000000000000000000000000065;", "AAA"},
      {"&#x7f;&#x80;&#x7ff;&#x800;", "\x7f\u0080\u07ff\u0800"},
      {"&#xD800;&#x1F600;&#x10FFFF;", "\xed\xa0\x80\U0001F600\U0010FFFF"},
      {"a&#0;b&#;c&#x;d", "a\0b\0c\0d"s},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(decode(text), decoded) << text;
}

TEST(HtmlEntities, ThatAreMalformedStay) {
  for (const char* text : {"", "plain", "&", "&;", "&#", "&#x", "&lt", "&LT;", "&lt ;", "&#65",
                           "&#65 ;", "&#-1;", "&#x110000;", "&#99999999999999999999999;", "&# ;"}) {
    EXPECT_EQ(decode(text), text);
  }
}

TEST(HtmlEntities, AgreeWithPythonsTable) {
  const Strings rows = linesOf(outputOf({"python3", "-c", R"(
from html.entities import name2codepoint
for name, point in {**name2codepoint, "apos": 0x27, "lang": 0x3008, "rang": 0x3009}.items():
    print(f"&{name};", f"&#{point};"))"}));
  ASSERT_EQ(rows.size(), 253);
  for (const auto& row : rows) {
    const size_t blank = row.find(' ');
    EXPECT_EQ(decode(row.substr(0, blank)), decode(row.substr(blank + 1))) << row;
  }
}

TEST(HtmlEntities, LeaveMegabytesOfAmpersandsAlone) {
  for (const std::string_view unit : {"&", "&#", "&#1 "}) {
    std::string text;
    while (text.size() < (4 << 20)) text += unit;
    text += "!;";
    EXPECT_TRUE(decode(text) == text) << unit;
  }
}

}  // namespace
}  // namespace quorvel::test
