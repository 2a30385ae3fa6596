/*
 * Holds the screen of the detector expressions against PCRE2 on pseudo-random input. Generator
 * bends sample attacks or builds small patterns, PlainPattern runs a subject through both engines,
 * and a test stops at the first DISAGREE. The other verdicts are counted, so that a run in which
 * too few subjects matched, or too few failed to, cannot pass. Two further tests cover patterns
 * that get no screen and subjects on which PCRE2 gives up, where the screened RegEx still has to
 * return the match.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "PlainPattern.h"

namespace quorvel::test {
namespace {

using namespace policy::expressions;
using Texts = std::vector<std::string>;

class Generator {
 public:
  // The limit must not be 0, so oneOf() needs a list that is not empty. The standard fixes the
  // numbers of mt19937, and a remainder keeps them the same under any library, which the standard
  // distributions do not promise.
  size_t below(size_t limit) { return m_random() % limit; }
  const std::string& oneOf(const Texts& texts) { return texts[below(texts.size())]; }

  /// Attacks with parts dropped, repeated or swapped for others: texts that only just match, or
  /// only just do not.
  std::string nearAttack(const Texts& attacks) {
    std::string text = oneOf(attacks);
    if (below(2) == 0) text += oneOf({"", " ", "\r", "\n", "a"}) + oneOf(attacks);
    // Zero to three edits. An erase may empty the text, and below(0) would divide by zero, so the
    // loop ends there.
    for (size_t edits = below(4); edits > 0 && !text.empty(); --edits) {
      const size_t at = below(text.size());
      const std::string part = text.substr(at, 1 + below(4));
      const std::string& other = oneOf(attacks);
      switch (below(5)) {
        case 0: text.erase(at, part.size()); break;
        case 1: text.insert(at, part); break;
        case 2: text.insert(at, below(36), text[at]); break;
        case 3: text[at] = static_cast<char>(below(256)); break;
        default: text.insert(at, other, below(other.size()), 12);
      }
    }
    return text;
  }

  std::string pattern(int depth) {
    std::string text;
    // Two to five parts, each an atom or a group with an optional quantifier behind it. The depth
    // falls by one per group, so pattern(2) nests at most two groups deep and pattern(0) has none.
    // Alternatives appear only inside groups.
    for (size_t parts = 2 + below(4); parts > 0; --parts) {
      if (below(12) == 0) text += "\\b";
      if (depth > 0 && below(3) == 0) {
        text += '(' + pattern(depth - 1);
        if (below(3) > 0) text += '|' + pattern(depth - 1);
        text += ')';
      } else {
        text += oneOf({"a", "b", ".", "\\w", "\\s", "[a-b]", "[]a-]"});
      }
      text += oneOf({"", "", "", "?", "*", "+", "{2}", "{0,2}", "{1,3}", "{2,}"});
    }
    return text;
  }

 private:
  std::mt19937 m_random{7};
};

TEST(DetectorScreen, AgreesWithPcre2OnTheExpressions) {
  const std::pair<std::string_view, Texts> cases[] = {
      {kLfi, {"../../etc/passwd", R"(..\/./\/.\a\\b/)", "%2e%252e%c0%af.%u2215%32%45%5c.a%2f"}},
      {kXxe, {"<!DOCTYPE a [<!ENTITY b>]>", "+ADwAIQ-DOCTYPE+ADwAIQ-ENTITY+AD4 +AD4 >"}},
      {kCsvi, {"=SUM(cmd|' /C calc'!A0 !'AB1", R"(@DDE(IF(hyperlink(\"https://a.b.c.d.e)"}},
      {kNosqli,
       {"mongodb+srv:/", "db.runcommand ( {", "db.db.users.findoneandupdate", R"({"$gte\":)",
        "[$nin]=", "collection.drop"}},
      {kCmdi,
       {"; printenv | base64", ";cd ..; cd ..;cd tmp > /tmp/a", "python3.6 /tmp/a-b.pyc",
        "cat -n 5 --lines=abc cut a b c d /var/task/a/b.json",
        "sed " + std::string(36, 'a') + " --" + std::string(52, 'b') + " /tmp/1/2/3/4/5/6/7/8/" +
            std::string(250, 'c') + ".js"}},
      {kPythonCode,
       {"from a.b import c.d", "os.spawnlp(", "stdo = subprocess.PIPE",
        "lambda a,b :", "Connection('h').run(", "exec ( compile(", "= boto3.client('s3')"}},
      {kNodeCode,
       {"console. log`", "require('fs') . exec", "fs.unlinkFileSync", "setTimeout(",
        "function(function(a,b) ) {", "process  exit("}},
      {kJavaCode,
       {"new java.io.FileInputStream", "class().getMethod", "Reflections.setFieldValue",
        "import java.lang.reflect.Field", "import javax.servlet.ServletRequest"}},
  };
  Generator generate;
  for (const auto& [expression, attacks] : cases) {
    const PlainPattern pattern(expression);
    // compare() dereferences the screen, so without one the test has to stop here.
    ASSERT_TRUE(pattern.hasScreen()) << expression;
    std::array<int, 4> verdicts{};
    for (int i = 0; i < 5'000; ++i) {
      const std::string subject = generate.nearAttack(attacks);
      const auto verdict = pattern.compare(subject);
      ASSERT_NE(verdict, PlainPattern::DISAGREE) << subject;
      ++verdicts[verdict];
    }
    // Of the 5,000 subjects more than 250 must match and more than 250 must not. PCRE2_GAVE_UP is
    // counted as well but has no bound.
    EXPECT_GT(verdicts[PlainPattern::BOTH_MATCH], 250) << expression;
    EXPECT_GT(verdicts[PlainPattern::NEITHER_MATCHES], 250) << expression;
  }
}

TEST(DetectorScreen, AgreesWithPcre2OnOtherPatterns) {
  Generator generate;
  std::array<int, 4> verdicts{};
  for (int i = 0; i < 1'000; ++i) {
    const std::string text = generate.pattern(2);
    const PlainPattern pattern(text);
    // A random pattern without a screen is passed over, so the totals at the end are what shows
    // that enough pairs were compared.
    for (int j = 0; j < 30 && pattern.hasScreen(); ++j) {
      std::string subject(generate.below(24), ' ');
      // The literal has 11 characters, so the last index, 10, picks the \n and never the closing
      // NUL. The \r counts because PlainPattern makes it the newline of both engines: a dot stops
      // at it but takes \n.
      for (char& c : subject) c = "aaaabbb -\r\n"[generate.below(11)];
      const auto verdict = pattern.compare(subject);
      ASSERT_NE(verdict, PlainPattern::DISAGREE) << text << " on " << subject;
      ++verdicts[verdict];
    }
  }
  EXPECT_GT(verdicts[PlainPattern::BOTH_MATCH], 1'000);
  EXPECT_GT(verdicts[PlainPattern::NEITHER_MATCHES], 1'000);
}

TEST(DetectorScreen, LeavesToPcre2WhatItCannotFollow) {
  for (const char* pattern : {"^abcd", "abcd$", "(?i)ABCD", "abcx*?d", "abcx*+d", "abc[^x]",
                              "abc[[:alpha:]]", "abc\\x64", "abc(x?)*d", "abcd|x"}) {
    EXPECT_FALSE(utils::Screen::create(pattern, '\r')) << pattern;
    std::string matched;
    // Being refused a screen must not lose the pattern: createScreened() still has to give an
    // object that finds the whole text.
    EXPECT_TRUE(utils::RegEx::createScreened(pattern)->match("abcd", matched)) << pattern;
    EXPECT_EQ(matched, "abcd");
  }
}

TEST(DetectorScreen, FindsAnAttackThatExhaustsPcre2) {
  std::string slashes;
  std::string calls;
  for (int i = 0; i < 100; ++i) {
    slashes += "/\\";
    calls += "DDE(";
  }
  const struct {
    std::string_view expression;
    std::string decoy, attack;
  } cases[] = {
      {kLfi, "." + slashes + " ", "../../etc/passwd"},
      {kLfi, "", "././." + slashes},
      {kCsvi, "=" + calls + " ", "=DDE(a.b"},
  };
  for (const auto& [expression, decoy, attack] : cases) {
    // This verdict comes after the screen and the screened RegEx were found to agree, so it checks
    // that too. The match below must then be the attack alone, without the decoy in front of it.
    EXPECT_EQ(PlainPattern(expression).compare(decoy + attack), PlainPattern::PCRE2_GAVE_UP);
    std::string matched;
    utils::RegEx::createScreened(std::string(expression))->match(decoy + attack, matched);
    EXPECT_EQ(matched, attack);
  }
}

}  // namespace
}  // namespace quorvel::test
