#include <gmock/gmock.h>

#include <climits>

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

/// What libinjection says without a bound: whether it is SQL injection, and the fingerprint.
std::pair<bool, std::string> unbounded(const std::string& text) {
  char fingerprint[10] = {};
  const bool hit = libinjection_sqli(text.data(), text.size(), fingerprint) != 0;
  return {hit, fingerprint};
}

// Found in each of libinjection's ways of reading, and harmless text with a few keyword cuts.
const std::string kWithinBudget[] = {"x' OR 'a'='a",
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
                                     repeated("1", "or.", SqlCheck::kBudget.splits)};

TEST(SqlCheck, AgreesWithLibinjectionWithinTheBudget) {
  for (const auto& text : kWithinBudget) {
    const auto verdict = SqlCheck::run(text);
    EXPECT_EQ(std::make_pair(verdict.hit, verdict.fingerprint), unbounded(text)) << text;
    EXPECT_NE(verdict.fingerprint, SqlCheck::kOverBudget) << text;
  }
}

TEST(SqlCheck, CountsWhatGoesOverTheBudgetAsInjection) {
  const FakeEngine engine;
  // Not every glued keyword is cut off in every way of reading, but each of these has one more.
  const unsigned over = SqlCheck::kBudget.splits + 1;
  const std::string cases[] = {// Keywords glued by dots and backticks, in front and behind.
                               repeated("1", "or.", over), repeated("", ".is", 4 * over),
                               repeated("", "`and", 4 * over), repeated("n'", "or``", over),
                               repeated("", "or.1", over),
                               // With an attack behind, which libinjection would not reach either.
                               repeated("1", "or.", over, " union select 1"),
                               // Tokens that fold on and on, and have words looked up for each.
                               repeated("import  =from from ", ")", SqlCheck::kBudget.lookups, "#"),
                               repeated("1", "a-*", SqlCheck::kBudget.lookups),
                               repeated("1", "in*/", SqlCheck::kBudget.lookups)};
  for (const auto& text : cases) {
    std::string matched, fingerprint;
    EXPECT_EQ(policy::MacroMatcher::create()->match(text, matched, fingerprint), "sec_event_sqli")
        << text;
    EXPECT_EQ(fingerprint, SqlCheck::kOverBudget) << text;
    std::string unused;
    EXPECT_EQ(utils::InputValidator::validate(text, "sec_event_sqli", unused),
              utils::InputValidator::SQLI)
        << text;
  }
}

TEST(SqlCheck, SpendsAllOfTheBudgetBeforeItGivesUp) {
  const std::string cases[] = {repeated("1", "or.", 40), repeated("", "`and", 40),
                               repeated("import  =from from ", ")", 300), "1 union select 1"};
  for (const auto& text : cases) {
    const auto needed = SqlCheck::run(text, {UINT_MAX, UINT_MAX}).spent;
    ASSERT_GT(needed.lookups, 0u) << text;
    const auto exact = SqlCheck::run(text, needed);
    EXPECT_EQ(std::make_pair(exact.hit, exact.fingerprint), unbounded(text)) << text;
    for (const SqlCheck::Budget less :
         {SqlCheck::Budget{needed.splits, needed.lookups - 1},
          SqlCheck::Budget{needed.splits > 0 ? needed.splits - 1 : UINT_MAX, needed.lookups}}) {
      if (less.splits == UINT_MAX) continue;
      const auto cut = SqlCheck::run(text, less);
      EXPECT_TRUE(cut.hit) << text;
      EXPECT_EQ(cut.fingerprint, SqlCheck::kOverBudget) << text;
    }
  }
}

}  // namespace
}  // namespace quorvel::test
