#include <gmock/gmock.h>

#include <cstdint>
#include <cstdio>

#include "policy/detector/InputValidator.h"
#include "policy/detector/Libinjection.h"
#include "policy/detector/MacroMatcher.h"
#include "policy/detector/SqlCheck.h"
#include "support/FakeEngine.h"

namespace quorvel::test {
namespace {

using policy::SqlCheck;

std::string repeated(std::string_view head, std::string_view unit, size_t count,
                     std::string_view tail = "") {
  std::string text(head);
  while (count-- > 0) text += unit;
  return text.append(tail);
}

/// `line(i)` for i = 0, 1, ... for as long as the text stays within `size`.
template <typename Line>
std::string lines(size_t size, Line line) {
  std::string text;
  for (unsigned i = 0;; ++i) {
    const std::string next = line(i);
    if (text.size() + next.size() > size) return text;
    text += next;
  }
}

template <typename... Values>
std::string printed(const char* format, Values... values) {
  char line[128];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

/// What libinjection says without a bound: whether it is SQL injection, and the fingerprint.
std::pair<bool, std::string> unbounded(const std::string& text) {
  char fingerprint[10] = {};
  const bool hit = libinjection_sqli(text.data(), text.size(), fingerprint) != 0;
  return {hit, fingerprint};
}

constexpr size_t k64KiB = size_t{64} << 10;

// Found in each of libinjection's ways of reading, and harmless text with a few keyword cuts.
const std::string kShort[] = {"x' OR 'a'='a",
                              "1\" or \"1\"=\"1",
                              "1 union select 1,2",
                              "/*!50000 select 1*/",
                              "1 or 1=1 # c",
                              "admin'--",
                              "1 union.select.1,2--",
                              "select `a` from `b`",
                              "O'Brien or Smith",
                              "see the README.md.",
                              R"({"a": "x.y.z", "or": 1})",
                              "time.tzname != self.tzname or time.daylight != self.daylight",
                              repeated("1", "or.", SqlCheck::kRescans)};

// Long chains of tokens that libinjection folds one after another to their end, each read once.
const std::string kLongChains[] = {
    lines(40'000, [](unsigned i) { return printed("id=%u&", 100'000 + i * 7); }),
    repeated("", std::string(79, '=') + '\n', 152),
    lines(k64KiB, [](unsigned i) { return printed("| w%u | x | y |\n", i); }),
    "+----+-------+\n| id | name  |\n+----+-------+\n" +
        lines(k64KiB, [](unsigned i) { return printed("| %4u | n%04u |\n", i % 10'000, i); }),
    lines(k64KiB,
          [](unsigned i) {
            return printed("<U%04X> \"<U3131><U314F><U3131>\"\t%% HANGUL SYLLABLE GAG\n",
                           0xAC00 + i % 0x2C00);
          }),
    lines(k64KiB, [](unsigned i) { return printed("=== Part %u ===\n", i); }),
    lines(k64KiB, [](unsigned i) { return printed("* item %u\n", i); }),
    lines(k64KiB, [](unsigned i) { return printed("a%u || ", i); }),
    repeated("import  =from from ", "-", k64KiB), repeated("import  =from from ", "~", k64KiB),
    repeated("import  =from from ", ")", k64KiB, "#"),
    repeated("import  =from from ", "\\", k64KiB, "#"), repeated("1", "in*/", k64KiB / 4, "#"),
    repeated("1", "a-*", k64KiB / 3, "#"),
    // A keyword cut in every short word, many times more cuts in all than kRescans.
    repeated("", "in.x=", k64KiB / 5)};

TEST(SqlCheck, AgreesWithLibinjectionOnShortTextsAndLongChains) {
  std::vector<std::string> cases(std::begin(kShort), std::end(kShort));
  cases.insert(cases.end(), std::begin(kLongChains), std::end(kLongChains));
  for (const auto& text : cases) {
    const auto verdict = SqlCheck::run(text);
    EXPECT_EQ(std::make_pair(verdict.hit, verdict.fingerprint), unbounded(text))
        << text.substr(0, 80);
    EXPECT_NE(verdict.fingerprint, SqlCheck::kOverBudget) << text.substr(0, 80);
  }
  // The cuts in short words are far from what they may cost.
  const auto& cuts = kLongChains[std::size(kLongChains) - 1];
  EXPECT_GT(SqlCheck::run(cuts).cuts, 100 * SqlCheck::kRescans);
  EXPECT_LT(SqlCheck::run(cuts).cuts, SqlCheck::allowedCuts(cuts) / 10);
}

TEST(SqlCheck, CountsWhatGoesOverTheBoundAsInjection) {
  const FakeEngine engine;
  // Not every glued keyword is cut off in every way of reading, but each of these has one more.
  const unsigned over = SqlCheck::kRescans + 1;
  const std::string cases[] = {
      // Keywords glued by dots and backticks, in front and behind.
      repeated("1", "or.", over), repeated("", ".is", 4 * over), repeated("", "`and", 4 * over),
      repeated("n'", "or``", over), repeated("", "or.1", over),
      // With an attack behind, which libinjection would not reach either.
      repeated("1", "or.", over, " union select 1"),
      // Before much text of short words, which buys no cut that reads the long word again.
      repeated("1", "or.", 2'000, repeated(" union select 1", " a b", k64KiB / 4))};
  for (const auto& text : cases) {
    std::string matched, fingerprint;
    EXPECT_EQ(policy::MacroMatcher::create()->match(text, matched, fingerprint), "sec_event_sqli")
        << text.substr(0, 80);
    EXPECT_EQ(fingerprint, SqlCheck::kOverBudget) << text.substr(0, 80);
    std::string unused;
    EXPECT_EQ(utils::InputValidator::validate(text, "sec_event_sqli", unused),
              utils::InputValidator::SQLI)
        << text.substr(0, 80);
  }
}

TEST(SqlCheck, SpendsAllOfTheBoundBeforeItGivesUp) {
  const std::string cases[] = {repeated("1", "or.", 40), repeated("", "`and", 40),
                               repeated("", "in.x=", 300), "1 union select 1"};
  for (const auto& text : cases) {
    const size_t needed = SqlCheck::run(text, SIZE_MAX).cuts;
    const auto exact = SqlCheck::run(text, needed);
    EXPECT_EQ(std::make_pair(exact.hit, exact.fingerprint), unbounded(text)) << text;
    if (needed == 0) continue;
    const auto cut = SqlCheck::run(text, needed - 1);
    EXPECT_TRUE(cut.hit) << text;
    EXPECT_EQ(cut.fingerprint, SqlCheck::kOverBudget) << text;
  }
}

}  // namespace
}  // namespace quorvel::test
