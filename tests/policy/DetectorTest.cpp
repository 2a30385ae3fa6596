/*
 * Runs sample texts through MacroMatcher and InputValidator and compares the event, the matched
 * text and the SQL fingerprint with what is expected. The table kAttacks is shared: it is checked
 * plainly, in a helper process where libcurl cannot load, and with NULs put around its texts.
 * Other tests settle which detector wins when several would hit, how the search goes on behind an
 * excused hit, and which code counts on which runtime. The runtime cases run in forked children,
 * because a process keeps the first code expression that it compiles.
 */
#include <gmock/gmock.h>

#include <map>

#include "net/LibCurl.h"
#include "policy/detector/Expressions.h"
#include "policy/detector/InputValidator.h"
#include "policy/detector/Libinjection.h"
#include "policy/detector/MacroMatcher.h"
#include "support/FakeEngine.h"
#include "support/Process.h"
#include "utils/RegEx.h"

namespace quorvel::test {
namespace {

using utils::InputValidator;
using namespace std::string_literals;
using namespace testing;

struct Finding {
  std::string event, matched, fingerprint;
  bool operator==(const Finding&) const = default;
};

// GoogleTest finds this function through the namespace of Finding and uses it in failure messages,
// which would otherwise show the raw bytes of the struct.
void PrintTo(const Finding& finding, std::ostream* out) {
  *out << finding.event << " | " << finding.matched << " | " << finding.fingerprint;
}

Finding detect(const std::string& text) {
  Finding found;
  // The event is the answer: it stays empty where nothing was found, which makes the result equal
  // to Finding().
  found.event = policy::MacroMatcher::create()->match(text, found.matched, found.fingerprint);
  return found;
}

// Members left out are empty strings and are compared too, so an XSS row also demands that no
// matched text and no fingerprint come back. Encoded rows expect the text as decoded: a plus
// becomes a space while %2B becomes a plus, and %252e is undone once, to %2e. URL escapes go
// before HTML entities, since %26lt; has to become &lt; and then the bracket.
const std::pair<std::string, Finding> kAttacks[] = {
    {"f=../../etc/passwd&x", {"sec_event_lfi", "../../etc/passwd"}},
    {"<!DOCTYPE a [\n<!ENTITY b SYSTEM 'c'>\n]>",
     {"sec_event_xxe", "<!DOCTYPE a [\n<!ENTITY b SYSTEM 'c'>\n]>"}},
    {"=cmd|' /C calc'!A0", {"sec_event_csvi", "=cmd|' /C calc'!A0"}},
    {R"({"age": {"$gt": 0}})", {"sec_event_nosqli", R"({"$gt":)"}},
    {"<img src=x onerror=alert(1)>", {"sec_event_xss"}},
    {"x' OR 'a'='a", {"sec_event_sqli", "", "s&sos"}},
    {"a; cat /var/task/app.py", {"sec_event_cmdi", "cat /var/task/app.py"}},
    {"process.exit(1)", {"sec_event_codei", "process.exit("}},

    // Encoded.
    {"%2e%2e%2F%2e%2e%2Fa", {"sec_event_lfi", "../../a"}},
    {"%252e%252e%252f%252e%252e%252fa", {"sec_event_lfi", "%2e%2e%2f%2e%2e%2fa"}},
    {"%26lt;script&#x3e;", {"sec_event_xss"}},
    {"node+/tmp/a.js", {"sec_event_cmdi", "node /tmp/a.js"}},
    {"mongodb%2Bsrv://h", {"sec_event_nosqli", "mongodb+srv:/"}},
    {"%3Cscript%3Ealert(1)%3C%2Fscript%3E", {"sec_event_xss"}},
    {"id=1%27%20OR%201=1--", {"sec_event_sqli", "", "s&1c"}},

    // Of two attacks, the earlier detector's.
    {"<script>db.users.find() ../../a", {"sec_event_lfi", "../../a"}},
    {"<script>db.users.find()", {"sec_event_nosqli", "db.users.find"}},
    {"eval(1) >/tmp/a", {"sec_event_cmdi", ">/tmp/a"}},
};

TEST(Detector, NamesTheAttack) {
  const FakeEngine engine;
  for (const auto& [text, finding] : kAttacks) EXPECT_EQ(detect(text), finding) << text;
}

/// Whether the detector of this name, on its own, hits a text that needs no decoding.
bool hits(const std::string& detector, const std::string& text) {
  // Flag 0 has libinjection read the text as element content, not as the value of an attribute.
  if (detector == "xss") return libinjection_is_xss(text.data(), text.size(), 0) != 0;
  char fingerprint[10] = {};
  if (detector == "sqli") return libinjection_sqli(text.data(), text.size(), fingerprint) != 0;
  const std::map<std::string, std::string_view> expressions = {
      {"csvi", policy::expressions::kCsvi},
      {"nosqli", policy::expressions::kNosqli},
      {"cmdi", policy::expressions::kCmdi}};
  std::string matched;
  // at() throws for a name that is not in the map, so a mistyped detector fails the test instead
  // of passing for a miss.
  return utils::RegEx::create(std::string(expressions.at(detector)))->match(text, matched);
}

// Together the rows give the order xxe, csvi, nosqli, and then xss, sqli, cmdi; kAttacks joins the
// two with a text where nosqli wins over a script tag. hits() runs the later detector on its own
// over the same text. Without that check a row would also pass if the later detector had nothing
// to find.
TEST(Detector, NamesOnlyTheFirstOfTheDetectorsThatATextWouldSatisfy) {
  const struct {
    std::string text;
    Finding finding;
    const char* laterDetector;
  } cases[] = {
      {"<!DOCTYPE a [<!ENTITY b SYSTEM 'c'>]> =cmd|' /C calc'!A0",
       {"sec_event_xxe", "<!DOCTYPE a [<!ENTITY b SYSTEM 'c'>]>"},
       "csvi"},
      {"=cmd|' /C calc'!A0 db.users.find()", {"sec_event_csvi", "=cmd|' /C calc'!A0"}, "nosqli"},
      // The SQL step never ran, so there is no fingerprint.
      {"x' OR 'a'='a <script>", {"sec_event_xss"}, "sqli"},
      {"x' OR 'a'='a; cat /var/task/app.py", {"sec_event_sqli", "", "s&sos"}, "cmdi"},
  };
  const FakeEngine engine;
  for (const auto& row : cases) {
    EXPECT_EQ(detect(row.text), row.finding) << row.text;
    EXPECT_TRUE(hits(row.laterDetector, row.text)) << row.text;
  }
}

/// Excuses the hits of one search as it is told, one answer for each, and keeps what it saw.
class Excuses final : public policy::MacroMatcher::Excuser {
 public:
  using Excuse = policy::MacroMatcher::Excuse;

  explicit Excuses(std::vector<Excuse> answers) : m_answers(std::move(answers)) {}

  Excuse excuse(const std::string& event, const std::string& matched,
                const std::string& fingerprint) const override {
    // The hit is stored before the size is read, so the first call sees size 1 and takes answer 0.
    // Once the answers run out the reply is NONE, which lets the hit stand.
    seen.push_back({event, matched, fingerprint});
    return seen.size() <= m_answers.size() ? m_answers[seen.size() - 1] : Excuse::NONE;
  }

  // Mutable because excuse() is const in the interface but has to record its calls.
  mutable std::vector<Finding> seen;

 private:
  std::vector<Excuse> m_answers;
};

TEST(Detector, GoesOnBehindAnExcusedHitThroughTheOtherDetectorsAndPieces) {
  using enum policy::MacroMatcher::Excuse;
  const FakeEngine engine;
  // The two %00 split this into three pieces. HIT excuses a single hit, and the search goes on
  // with the later detectors and then the next piece; INPUT excuses the whole input and ends it.
  // So {HIT, HIT} arrives at the script, while {HIT, INPUT} never asks about it. The last piece,
  // ;ls, is no hit at all, so three HITs leave nothing.
  const std::string text = "x' OR 'a'='a; cat /var/task/app.py%00<script>alert(1)</script>%00;ls";
  const Finding sql = {"sec_event_sqli", "", "s&sos"};
  // The SQL step had already read this piece when the command was found, so its fingerprint is
  // still reported.
  const Finding shell = {"sec_event_cmdi", "cat /var/task/app.py", "s&sos"};
  // The script's piece is not read as SQL before its hit.
  const Finding script = {"sec_event_xss", "", ""};
  const struct {
    std::vector<policy::MacroMatcher::Excuse> answers;
    Finding found;
    std::vector<Finding> seen;
  } cases[] = {
      {{}, sql, {sql}},
      {{HIT}, shell, {sql, shell}},
      {{HIT, HIT}, script, {sql, shell, script}},
      {{HIT, HIT, HIT}, {}, {sql, shell, script}},
      {{INPUT}, {}, {sql}},
      {{HIT, INPUT}, {}, {sql, shell}},
  };
  for (const auto& row : cases) {
    // Made anew for each row, since the record of hits is also the position in the answers.
    const Excuses excuses(row.answers);
    Finding found;
    found.event =
        policy::MacroMatcher::create()->match(text, found.matched, found.fingerprint, excuses);
    EXPECT_EQ(excuses.seen, row.seen) << row.answers.size();
    // Where nothing counts, the event alone says so.
    if (row.found.event.empty()) {
      EXPECT_EQ(found.event, "") << row.answers.size();
    } else {
      EXPECT_EQ(found, row.found) << row.answers.size();
    }
  }
}

// Decoding is the library's own: with libcurl unable to load, every attack is still found.
HELPER_PROGRAM(detectWithoutLibcurl) {
  // Shows that the library path set by the parent took effect. If libcurl did load, the checks
  // below would pass without proving anything.
  EXPECT_FALSE(net::openLibcurl());
  const FakeEngine engine;
  for (const auto& [text, finding] : kAttacks) EXPECT_EQ(detect(text), finding) << text;
  std::string matched;
  EXPECT_EQ(InputValidator::validate("%3Cscript%3E", "sec_event_xss", matched),
            InputValidator::XSS);
}

TEST(Detector, FindsTheSameWithoutLibcurl) {
  // The loader looks in LD_LIBRARY_PATH before the system's directories and so comes to this text
  // file first. It reads the variable when a program starts, hence the separate process.
  writeFile(kScratchDir / "broken/libcurl.so.4", "not a library");
  const Outcome outcome =
      run(helper("detectWithoutLibcurl"), {{"LD_LIBRARY_PATH", kScratchDir / "broken"}});
  EXPECT_EQ(outcome.status, 0) << outcome;
}

TEST(Detector, IsNotBlindedByANul) {
  const FakeEngine engine;
  for (const auto& [text, finding] : kAttacks) {
    // The s suffix keeps the length of the literals: "\0"s is one character, whereas a plain "\0"
    // would turn into an empty string. The %26%230; form becomes an entity only after URL
    // decoding.
    for (const std::string& nul : {"%00"s, "&#0;"s, "&#;"s, "%26%230;"s, "\0"s, "%00&#0;%00"s}) {
      EXPECT_EQ(detect(nul + text), finding) << nul << text;
      EXPECT_EQ(detect("harmless" + nul + text), finding) << nul << text;
      // The earlier piece wins even over an earlier detector. The <img> row must still give XSS
      // although the traversal behind the NUL belongs to lfi, which goes before xss within one
      // piece.
      EXPECT_EQ(detect(text + nul + "../../later"), finding) << text << nul;
    }
  }
}

TEST(Detector, LetsOrdinaryDataPass) {
  const FakeEngine engine;
  for (const char* text : {"", "%00", "100% &amp; more %z", "../one-level", "O'Brien or Smith",
                           "a < b", R"({"price": "$5", "url": "https://example.com/a/b?c=d"})",
                           // An attack only inside an attribute.
                           "\" onmouseover=\"go"}) {
    EXPECT_EQ(detect(text), Finding()) << text;
  }
}

TEST(Detector, FindsAVeryLongTraversal) {
  std::string path;
  for (int i = 0; i < 20'000; ++i) path += "./";
  // The match has to cover the whole text, 40,000 characters and the 10 of "etc/passwd", so a
  // search that is cut short shows up in the size.
  EXPECT_EQ(detect(path + "etc/passwd").matched.size(), path.size() + 10);
}

TEST(Detector, KnowsCodeByTheRuntime) {
  const std::string python = "os.system(x)";
  const std::string node = "console.log(x)";
  const std::string java = "Runtime.getRuntime()";
  const std::pair<unsigned, std::string> cases[] = {
      {types::PYTHON27, python}, {types::PYTHON36, python}, {types::PYTHON37, ""},
      {types::PYTHON38, ""},     {types::NODEJS, node},     {types::JAVA8, java},
      {types::JAVA11, java},     {types::CSHARP31, ""},     {types::UNKNOWN, ""}};
  for (const auto& row : cases) {
    // A process compiles its expression once.
    const int status = runForked([&] {
      const FakeEngine engine({.runtime = row.first});
      for (const auto& code : {python, node, java}) {
        EXPECT_EQ(detect(code).event, code == row.second ? "sec_event_codei" : "") << code;
      }
    });
    // A failed EXPECT is recorded in the child's memory only, so the parent has to judge by the
    // status.
    ASSERT_EQ(status, 0) << "runtime " << row.first;
  }
}

// Any test name that is not an event is taken as a regular expression, and its hit is
// CUSTOM_REGEX. A text that another detector would hit gives NONE: <script> is not reported when
// SQL was asked for.
TEST(InputValidator, RunsOnlyTheTestThatIsNamed) {
  const struct {
    const char* input;
    const char* test;
    InputValidator::INJECTION_TYPE type;
    const char* matched = "";
  } cases[] = {
      {"a ..%2f../b", "sec_event_lfi", InputValidator::LFI, "../../b"},
      {"&lt;script>", "sec_event_xss", InputValidator::XSS},
      {"x' OR 'a'='a", "sec_event_sqli", InputValidator::SQLI},
      {"; curl+http://a.test x", "sec_event_cmdi", InputValidator::CMDI, "curl http://a.test"},
      {"eval(1)", "sec_event_codei", InputValidator::CODEI, "eval("},
      {"id 42", "[0-9]+", InputValidator::CUSTOM_REGEX, "42"},
      {"<script>", "sec_event_sqli", InputValidator::NONE},
      {"a\nb", "a.b", InputValidator::NONE},
      {"%00<script>", "sec_event_xss", InputValidator::NONE},
      {"(", "(", InputValidator::NONE},
  };
  const auto log = logOf(Level::ERROR, [&] {
    for (const auto& row : cases) {
      std::string matched;
      EXPECT_EQ(InputValidator::validate(row.input, row.test, matched), row.type) << row.input;
      EXPECT_EQ(matched, row.matched);
    }
  });
  // One error for the whole table, from the last row, whose expression does not compile and
  // therefore gives NONE.
  EXPECT_EQ(errorCodes(log), Codes{1100});
}

TEST(InputValidator, TakesAnythingForCodeOnARuntimeItDoesNotKnow) {
  const FakeEngine engine({.runtime = types::PYTHON38});
  std::string matched;
  // The same runtime on which detect() reports none of its three code samples.
  EXPECT_EQ(InputValidator::validate("hello", "sec_event_codei", matched), InputValidator::CODEI);
}

}  // namespace
}  // namespace quorvel::test
