#include <gmock/gmock.h>

#include "support/FakeEngine.h"
#include "utils/CommonUtils.h"
#include "utils/RegEx.h"

namespace quorvel::test {
namespace {

using utils::CommonUtils;
using utils::RegEx;
using namespace std::string_literals;
using namespace testing;

std::optional<std::string> firstMatch(const std::string& pattern, const std::string& subject) {
  std::string matched = "untouched";
  if (RegEx::create(pattern)->match(subject, matched)) return matched;
  EXPECT_EQ(matched, "untouched");
  return std::nullopt;
}

TEST(RegEx, FindsTheLeftmostMatchInBytes) {
  EXPECT_EQ(firstMatch("([0-9])+", "a12b345"), "12");
  EXPECT_EQ(firstMatch("a.b", "a\nb"), "a\nb");
  EXPECT_EQ(firstMatch("a.b", "a\rb"), std::nullopt);
  EXPECT_EQ(firstMatch("abc", "ABC"), std::nullopt);
  EXPECT_EQ(firstMatch("end", "\xff\0end"s), "end");
  EXPECT_EQ(firstMatch("", ""), "");
}

TEST(RegEx, LosesNoMatchToAFullStack) {
  // Every repetition leaves a backtracking point: more than any stack for compiled code holds.
  for (const size_t length : {10'000, 1'000'000}) {
    const std::string subject = std::string(length, 'a') + 'c';
    EXPECT_EQ(firstMatch("^(a|b)*c", subject).value_or("").size(), subject.size());
  }
}

TEST(RegEx, LogsErrorsAndCountsThemAsNoMatch) {
  const auto log = logOf(Level::ERROR, [] {
    EXPECT_EQ(firstMatch("(a", "(a"), std::nullopt);
    EXPECT_EQ(firstMatch("(*LIMIT_MATCH=10)^(a+)+$", std::string(30, 'a') + '!'), std::nullopt);
  });
  EXPECT_THAT(logTexts(log, 1400), ElementsAre("2: missing closing parenthesis"));
  EXPECT_THAT(logTexts(log, 1401), ElementsAre(std::to_string(PCRE2_ERROR_MATCHLIMIT)));
}

TEST(CommonUtils, SplitDropsOnlyAnEmptyLastField) {
  const std::pair<const char*, Strings> cases[] = {{"", {}},           {"a", {"a"}},
                                                   {"a+", {"a"}},      {"+a", {"", "a"}},
                                                   {"a++", {"a", ""}}, {"a++b", {"a", "", "b"}},
                                                   {"+", {""}}};
  for (const auto& [text, fields] : cases) EXPECT_EQ(CommonUtils::split(text, '+'), fields) << text;
}

TEST(CommonUtils, RemoveTrailingCharRemovesOneAtMost) {
  EXPECT_EQ(CommonUtils::removeTrailingChar("a//", '/'), "a/");
  EXPECT_EQ(CommonUtils::removeTrailingChar("/a", '/'), "/a");
  EXPECT_EQ(CommonUtils::removeTrailingChar("", '/'), "");
}

TEST(CommonUtils, FormatsUtcWhateverTheTimeZone) {
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(CommonUtils::formatUtc(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(CommonUtils::formatUtc(1583020799), "2020-02-29T23:59:59Z");
  EXPECT_EQ(CommonUtils::formatUtc(4102444800), "2100-01-01T00:00:00Z");
}

TEST(IpaddrValidator, AcceptsAddressesOnly) {
  for (const char* text : {"10.0.0.2", "::1", "::ffff:1.2.3.4"}) {
    EXPECT_TRUE(utils::IpaddrValidator(text).validate()) << text;
  }
  for (const char* text : {"10.0.0.256", "10.0.0.2 ", "10.2", "localhost", ""}) {
    EXPECT_FALSE(utils::IpaddrValidator(text).validate()) << text;
  }
}

}  // namespace
}  // namespace quorvel::test
