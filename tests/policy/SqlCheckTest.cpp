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
                              repeated("1", "or.", 17)};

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
    // A keyword cut in every short word.
    repeated("", "in.x=", k64KiB / 5)};

/// `length` letters and digits, as in a digest or a token; the same each time.
std::string token(size_t length) {
  std::string text;
  uint32_t state = 7;
  while (text.size() < length) {
    state = state * 1'103'515'245 + 12'345;
    text += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[(state >> 16) % 62];
  }
  return text;
}

TEST(SqlCheck, AgreesWithLibinjectionOnShortTextsAndLongChains) {
  std::vector<std::string> cases(std::begin(kShort), std::end(kShort));
  cases.insert(cases.end(), std::begin(kLongChains), std::end(kLongChains));
  for (const auto& text : cases) {
    const auto verdict = SqlCheck::run(text);
    EXPECT_EQ(std::make_pair(verdict.hit, verdict.fingerprint), unbounded(text))
        << text.substr(0, 80);
    EXPECT_NE(verdict.fingerprint, SqlCheck::kOverBudget) << text.substr(0, 80);
  }
}

TEST(SqlCheck, ChargesACutWhatItRereadsWhateverTheLongestWord) {
  const std::string dottedToken = token(1'200) + '.' + token(900) + '.' + token(400);
  const std::string form = repeated("", "in.x=", k64KiB / 5);
  const std::string longCuts =
      repeated("", "host=in.example.co.uk.subdomain.service.internal&", 1'300);
  const std::string cases[] = {
      // Each part passes alone, and so do they together.
      repeated("", "in.x=", 17, std::string(200, 'a')),
      repeated(std::string(200, 'a') + ' ', "in.x=", 17),
      repeated("", "in.x=", 1'000, token(4'096)), token(4'096) + ' ' + form, form + dottedToken,
      form.substr(0, form.size() / 2) + token(4'096) + form.substr(form.size() / 2),
      // Words too long for the tokenizer to copy whole, each with a cut, beside a longer word.
      longCuts + dottedToken, dottedToken + ' ' + longCuts, longCuts + token(8'000),
      "in." + token(60'000) + ' ' + repeated("", "in.x=", 100)};
  for (const auto& text : cases) {
    const auto verdict = SqlCheck::run(text);
    EXPECT_EQ(std::make_pair(verdict.hit, verdict.fingerprint), unbounded(text))
        << text.substr(0, 80);
    EXPECT_GT(verdict.cuts, 0u) << text.substr(0, 80);
  }
  // What the tokenizer reads again of "in.x" is ".x", and of a long word all but its keyword.
  const auto chain = SqlCheck::run(form);
  EXPECT_EQ(chain.cuts, k64KiB / 5);
  EXPECT_EQ(chain.reread, 2 * chain.cuts);
  const std::string word = "in." + token(5'000);
  for (const auto& beside : {std::string(), token(20'000), dottedToken + '.' + dottedToken}) {
    const auto verdict = SqlCheck::run(beside + ' ' + word + ' ' + beside);
    EXPECT_EQ(verdict.cuts, 1u);
    EXPECT_EQ(verdict.reread, word.size() - 2) << beside.size();
  }
}

TEST(SqlCheck, ChargesACutTheRestOfItsOwnWordWhateverElseBeginsTheSame) {
  // The same first bytes stand in a string, in a word that no keyword begins, in a longer word
  // elsewhere, and in the word that is cut: the cut is charged that word's rest and nothing more.
  // A string is read as words too once the tokenizer takes the text as the inside of a quote, and
  // then its own cut is charged its own rest.
  const std::string word = "in." + token(3'000);
  const std::string shortDecoy = word.substr(0, 40);
  const std::string longDecoy = "z" + word + token(20'000);
  const struct {
    std::string text;
    size_t cuts, reread;
  } cases[] = {
      {"'" + shortDecoy + "' " + word, 2, word.size() - 2 + shortDecoy.size() - 2},
      {word + " '" + shortDecoy + "'", 2, word.size() - 2 + shortDecoy.size() - 2},
      {"z" + shortDecoy + ' ' + word, 1, word.size() - 2},
      {word + ' ' + longDecoy, 1, word.size() - 2},
      {longDecoy + ' ' + word, 1, word.size() - 2},
      {"'" + longDecoy + "' " + word, 1, word.size() - 2},
  };
  for (const auto& [text, cuts, reread] : cases) {
    const auto verdict = SqlCheck::run(text + repeated(" ", "a ", 600));
    EXPECT_EQ(verdict.cuts, cuts) << text.substr(0, 60);
    EXPECT_EQ(verdict.reread, reread) << text.substr(0, 60);
  }
  // Every cut of one glued run is charged the run's rest from its own place, however often the
  // same bytes stand in a word in front of it.
  const std::string run = repeated("", "or.", 400, token(50));
  size_t ownRest = 0;
  for (size_t at = 0; at < 400 * 3; at += 3) ownRest += run.size() - at - 2;
  for (const auto& before : {std::string(), "z" + run + ' ', "z" + run + run + run + ' '}) {
    auto unlimited = SqlCheck::Allowance::of(SIZE_MAX);
    const auto verdict = SqlCheck::run(before + "1 " + run, unlimited);
    EXPECT_EQ(verdict.cuts, 400u) << before.size();
    EXPECT_EQ(verdict.reread, ownRest) << before.size();
  }
}

TEST(SqlCheck, PassesShortCutsBesideALongWordThatBeginsAsTheyDo) {
  // Short cut words whose first 31 bytes a long word elsewhere repeats, and a form of dotted keys
  // beside a long dotted token: the long word is before, among or after the cuts.
  const std::string stem = "in." + std::string(28, 'a');
  const std::string cuts = repeated("", stem + '=', 30);
  const std::string longWord = " x" + stem + std::string(40'000, 'a') + ' ';
  std::string form;
  for (unsigned i = 0; i < 40; ++i) form += printed("in.%u_customer_reference_field=1&", 4'700 + i);
  const std::string dotted = ' ' + token(1'400) + '.' + token(1'300) + '.' + token(1'300) + ' ';
  for (const auto& [shortCuts, beside] : {std::pair{cuts, longWord}, std::pair{form, dotted}}) {
    const size_t half = shortCuts.size() / 2;
    const std::string texts[] = {beside + shortCuts, shortCuts + beside,
                                 shortCuts.substr(0, half) + beside + shortCuts.substr(half)};
    for (const auto& text : texts) {
      const auto verdict = SqlCheck::run(text);
      EXPECT_EQ(std::make_pair(verdict.hit, verdict.fingerprint), unbounded(text))
          << text.substr(0, 80);
      EXPECT_GT(verdict.cuts, 0u) << text.substr(0, 80);
      // Each cut rereads its own short word, whatever the long word's length.
      EXPECT_LT(verdict.reread, 2 * shortCuts.size()) << text.substr(0, 80);
    }
  }
}

TEST(SqlCheck, NeverStopsATextShorterThanTheLeastItMayStop) {
  const std::pair<std::string, std::string> units[] = {
      {"1", "or."}, {"", ".is"}, {"", "`and"}, {"n'", "or``"}, {"", "or.1"}};
  for (const auto& [head, unit] : units) {
    std::string text = head;
    while (text.size() < SqlCheck::kUnbounded) text += unit;
    const std::string below = text.substr(0, SqlCheck::kUnbounded - 1);
    const auto passed = SqlCheck::run(below);
    EXPECT_EQ(std::make_pair(passed.hit, passed.fingerprint), unbounded(below)) << below;
    // It is charged for all of its cuts, which come to more than the allowance of a longer text.
    EXPECT_GT(passed.reread, SqlCheck::kRescans * SqlCheck::kUnbounded) << below;
    const std::string atLeast = text.substr(0, SqlCheck::kUnbounded);
    EXPECT_EQ(SqlCheck::run(atLeast).fingerprint, SqlCheck::kOverBudget) << atLeast;
  }
}

TEST(SqlCheck, CountsWhatGoesOverTheBoundAsInjection) {
  const FakeEngine engine;
  // Glued runs as long as the shortest text that may be stopped; not every glued keyword is cut
  // off in every way of reading, so some need more.
  const size_t over = SqlCheck::kUnbounded / 3 + 1;
  const std::string cases[] = {
      // Keywords glued by dots and backticks, in front and behind.
      repeated("1", "or.", over), repeated("", ".is", over), repeated("", "`and", over),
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

/// `size` bytes of keywords glued by dots, which cost the square of their length to read, and
/// which libinjection finds harmless.
std::string gluedPiece(size_t size) {
  std::string piece = "'";
  while (piece.size() + 1 < size) piece += "or."[(piece.size() - 1) % 3];
  return piece + '#';
}

TEST(SqlCheck, SharesOneBoundAmongThePiecesOfAnInput) {
  const FakeEngine engine;
  // Pieces on either side of 1 KiB, and pieces that only together reach it.
  const struct {
    std::vector<size_t> pieces;
    bool stopped;
  } rows[] = {{{1'022}, false},
              {{1'023}, false},
              {{1'024}, true},
              {{1'025}, true},
              {{511, 511}, false},
              {{512, 511}, true},
              {{511, 512}, true},
              {{1'023, 1'023}, true},
              {{200, 200, 200, 200, 219}, false},
              {{200, 200, 200, 200, 220}, true},
              {std::vector<size_t>(63, 1'023), true}};
  for (const std::string separator : {"%00", "&#0;", "&#x0;", "&#00;", "&#X00;"}) {
    for (const auto& [pieces, stopped] : rows) {
      std::string input;
      for (const size_t size : pieces) input += (input.empty() ? "" : separator) + gluedPiece(size);
      std::string matched, fingerprint;
      const auto event = policy::MacroMatcher::create()->match(input, matched, fingerprint);
      const std::string row = separator + " " + std::to_string(pieces.size()) + " pieces from " +
                              std::to_string(pieces.front());
      EXPECT_EQ(event, stopped ? "sec_event_sqli" : "") << row;
      EXPECT_EQ(fingerprint == SqlCheck::kOverBudget, stopped) << row;
    }
  }
  // Harmless pieces with cuts in their short words stay what libinjection says, however many.
  for (const std::string separator : {"%00", "&#0;", "&#x0;"}) {
    std::string input = gluedPiece(1'023);
    for (unsigned i = 0; i < 62; ++i) input += separator + repeated("", "in.x=", 200);
    std::string matched, fingerprint;
    EXPECT_EQ(policy::MacroMatcher::create()->match(input, matched, fingerprint), "") << separator;
  }
}

TEST(SqlCheck, SpendsAllOfTheBoundBeforeItGivesUp) {
  const std::string cases[] = {repeated("1", "or.", 40), repeated("", "`and", 40),
                               repeated("", "in.x=", 300), "in." + token(2'000) + " in.x",
                               "1 union select 1"};
  for (const auto& text : cases) {
    auto unlimited = SqlCheck::Allowance::of(SIZE_MAX);
    const size_t needed = SqlCheck::run(text, unlimited).reread;
    auto enough = SqlCheck::Allowance::of(needed);
    const auto exact = SqlCheck::run(text, enough);
    EXPECT_EQ(std::make_pair(exact.hit, exact.fingerprint), unbounded(text)) << text;
    EXPECT_EQ(enough.left(), 0u) << text;
    if (needed == 0) continue;
    auto tooLittle = SqlCheck::Allowance::of(needed - 1);
    const auto cut = SqlCheck::run(text, tooLittle);
    EXPECT_TRUE(cut.hit) << text;
    EXPECT_EQ(cut.fingerprint, SqlCheck::kOverBudget) << text;
  }
}

}  // namespace
}  // namespace quorvel::test
