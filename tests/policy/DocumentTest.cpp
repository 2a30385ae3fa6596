/*
 * Turns policy JSON into Documents and checks the settings, the rule lists and the rewritten
 * patterns that come out. Most tests go through enforce(), which also puts the document in force
 * and so changes the section defaults, state that is shared by the whole process. rulesOf()
 * flattens a list to short strings for comparison. The rest holds WildcardMatcher against
 * fnmatch() and checks how a LocalPolicy is read, translated and merged into a document.
 */
#include "policy/document/Document.h"

#include <fnmatch.h>
#include <gmock/gmock.h>

#include "policy/document/LocalPolicy.h"
#include "policy/document/Matchers.h"
#include "policy/document/RuleKinds.h"
#include "support/FakeEngine.h"
#include "support/Policies.h"

namespace quorvel::test {
namespace {

using policy::Document;
using policy::LocalPolicy;
using Mode = types::REPORTING_MODE;
using namespace testing;

Document::Base parse(const std::string& text) { return enforce(json(text)); }

/// Each rule of a list as "type result id".
Strings rulesOf(const Document& document, Document::POLICY_TYPE list) {
  Strings rules;
  for (const auto& one : document.policies(list)) {
    rules.push_back(one->m_type + ' ' + one->m_result + ' ' +
                    (one->m_match ? one->m_match->m_id : "-"));
  }
  return rules;
}

TEST(Document, ReadsItsSettings) {
  const auto document = parse(R"({"policyVersion": "v3", "Token": "t", "exec": "block",
    "update": {"src": "s", "freq": 600}, "reporting": {"maxInvocationsToReport": 100,
    "maxInvocationsTimeWindowSec": 1800, "aggregationType": "inline"}})");
  EXPECT_EQ(document->version(), "v3");
  EXPECT_EQ(document->token(), "t");
  EXPECT_FALSE(document->canAllowExecution());
  EXPECT_EQ(document->update()->m_freq, 600);
  EXPECT_EQ(document->reporting()->m_maxInvocationsToReport, 100);
  EXPECT_EQ(document->reporting()->m_maxInvocationsTimeWindowSec, 1800);
  EXPECT_EQ(document->reportingMode(), Mode::INLINE);
}

TEST(Document, HasDefaultsForSettingsThatAreMissingOrWrong) {
  // Values of the wrong type count as missing and are not converted: the version 3 gives an empty
  // string. Names and words are case-sensitive, so "token" is not "Token" and "BLOCK" does not
  // block.
  for (const char* text : {"{}", "[]", R"({"policyVersion": 3, "Token": 5, "token": "t",
                                          "exec": "BLOCK", "update": "s", "reporting": []})"}) {
    SCOPED_TRACE(text);
    const auto document = parse(text);
    EXPECT_EQ(document->version(), "");
    EXPECT_EQ(document->token(), "");
    EXPECT_TRUE(document->canAllowExecution());
    ASSERT_NE(document->update(), nullptr);
    EXPECT_EQ(document->update()->m_freq, 300);
    EXPECT_EQ(document->reporting(), nullptr);
    EXPECT_EQ(document->reportingMode(), Mode::UNSET);
  }
  // An update object without src gives no update at all, while a missing one, or a string in its
  // place, gets the default of 300 above. A negative frequency is raised to 0.
  EXPECT_EQ(parse(R"({"update": {"freq": 5}})")->update(), nullptr);
  EXPECT_EQ(parse(R"({"update": {"src": "s", "freq": -5}})")->update()->m_freq, 0);

  const auto odd =
      parse(R"({"reporting": {"maxInvocationsToReport": "1", "aggregationType": "Detail"}})");
  // -1 marks a limit that is not set, here one given as text and one left out.
  EXPECT_EQ(odd->reporting()->m_maxInvocationsToReport, -1);
  EXPECT_EQ(odd->reporting()->m_maxInvocationsTimeWindowSec, -1);
  EXPECT_EQ(odd->reportingMode(), Mode::UNSET);
}

TEST(Document, ExpandsEntriesAndDropsInvalidRules) {
  // An entry becomes one rule per valid match: of the four in the file row, a and d stay, while b
  // and c are logged as 604. Other rules vanish without an error, such as an http entry that has
  // no type, or an output match whose service is "both". Some rules are added: a process list gets
  // QuorvelBlacklist for each type it mentions, and an empty io list still gives an input rule,
  // though an object in its place gives none.
  const struct {
    const char* section;
    Document::POLICY_TYPE list;
    const char* matches;
    Strings rules;
    Codes errors;
  } cases[] = {
      {"file",
       Document::FILE,
       R"([{"result": "", "match": [{"id": "a", "pattern_type": "text"},
         {"id": "b", "pattern_type": "regex"}, {"id": "c", "feature": "xss"},
         {"id": "d", "feature": "xss", "service": "lambda"}]}])",
       {"open alert a", "open alert d"},
       {604, 604}},
      {"ip",
       Document::IP,
       R"([{"result": "report"}, {"result": "report", "match": []},
         {"result": "report", "match": {}}, {"result": "alert"}, {"result": "Report"}])",
       {"request report -", "request report -"},
       {603, 603}},
      {"host",
       Document::HOST,
       R"([{"result": "report"}, {"type": "open", "result": "report"}])",
       {"request report -"}},
      {"api",
       Document::API,
       R"([{"result": "report"}, {"type": "response", "result": "report"}])",
       {"response report -"}},
      {"http", Document::HTTP, R"([{"result": "report"}])", {}},
      {"process",
       Document::PROCESS,
       R"([{"result": "report"}, {"type": "x", "match": []}])",
       {"launch alert QuorvelBlacklist", "launch report -", "x alert QuorvelBlacklist"}},
      {"io", Document::IO_LAMBDA, "[]", {"input alert -"}},
      {"io", Document::IO_API, R"([{"type": "output", "result": "block"}])", {"input alert -"}},
      {"io",
       Document::IO_LAMBDA,
       R"([{"match": [{"service": "all", "feature": "xss"}]},
         {"type": "output", "match": [{"id": "a", "service": "all", "feature": "xss"},
         {"id": "b", "service": "both", "feature": "xss"}, {"id": "c", "pattern_type": "text"}]}])",
       {"output alert a"}},
      {"io", Document::IO_LAMBDA, "{}", {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.matches);
    // The section's default is alert, which is where the rules without a result of their own get
    // theirs. The raw matches are then put in as they are, so that a row can hold a value of the
    // wrong shape.
    Json::Value root = section(row.section, "alert", {});
    root[row.section]["matches"] = json(row.matches);
    const auto log =
        logOf(Level::ERROR, [&] { EXPECT_EQ(rulesOf(*enforce(root), row.list), row.rules); });
    EXPECT_EQ(errorCodes(log), row.errors);
  }
}

TEST(Document, RewritesPatternsBySection) {
  const auto patterns = [](const char* name, Document::POLICY_TYPE list, const char* given) {
    const Entry entry = deny("", "text", "").with("type", "request").with("pattern", json(given));
    // The entry's own rule is the last one, behind any that the section adds. It is given a type
    // because an http entry without one would be dropped.
    return enforce(section(name, "alert", {entry}))->policies(list).back()->m_match->m_patterns;
  };
  EXPECT_THAT(patterns("host", Document::HOST, R"(["http://www.b", "b", "*c", "WWW.a", 5])"),
              ElementsAre("*.a", "*.b", "*c", "0.0.0.5", "a", "b"));
  // A host written as a URL is the host alone, and an address has no subdomains.
  EXPECT_THAT(
      patterns("host", Document::HOST,
               R"(["HTTPS://u@www.Evil.Test:443/x?y", "evil.test:8080", "[::FFFF:7F00:2]:80",
                           "0x7f000003", "FD00::1"])"),
      ElementsAre("*.evil.test", "127.0.0.2", "127.0.0.3", "evil.test", "fd00::1"));
  // One closing dot is removed, not two: "c.." becomes "c.". A pattern that starts with a wildcard
  // gets no twin, so there is no plain b.
  EXPECT_THAT(patterns("host", Document::HOST, R"(["HTTPS://WWW.Evil.Test.", "*.B.", "c.."])"),
              ElementsAre("*.b", "*.c.", "*.evil.test", "c.", "evil.test"));
  // Here too a single slash goes, which leaves "/" empty, and the number is dropped instead of
  // being turned into text.
  EXPECT_THAT(patterns("http", Document::HTTP, R"(["a//", "/", 5])"), ElementsAre("a/", ""));
  // The HTTP handler's matcher reads the rest of an HTTP pattern as it reads a request.
  EXPECT_THAT(
      patterns("http", Document::HTTP,
               R"(["GET|HTTPS://u:p@Shop.Test.:443/A/", "*|http://*.test:8080/*", "PUT|/x/"])"),
      ElementsAre("GET|HTTPS://u:p@Shop.Test.:443/A", "*|http://*.test:8080/*", "PUT|/x"));
  // 2130706433 is 0x7F000001, that is 127.0.0.1. Unlike the hosts, the addresses keep their order
  // and their duplicates.
  EXPECT_THAT(
      patterns("ip", Document::IP, R"(["2130706433", "::ffff:127.0.0.1", "10.0.*", "FD00:0::1"])"),
      ElementsAre("127.0.0.1", "127.0.0.1", "10.0.*", "fd00::1"));
  // A process pattern is cut down to what follows its last slash, which for "bin/" is nothing.
  EXPECT_THAT(patterns("process", Document::PROCESS, R"(["/bin/sh", "id", "bin/", 5])"),
              ElementsAre("sh", "id", ""));
}

TEST(Rules, WithoutATypeTakeTheirKindsDefault) {
  const Json::Value match = json(R"({"id": "a", "action": "deny", "pattern_type": "text"})");
  EXPECT_EQ(policy::Process("", "block", match).m_type, "launch");
  EXPECT_EQ(policy::Process("x", "block", match).m_type, "x");
  EXPECT_EQ(policy::IO("", "block").m_type, "input");
}

TEST(Document, KnowsWhetherItReportsAnything) {
  const Entry reporting = Entry().with("result", "report");
  EXPECT_TRUE(enforce(section("ip", "alert", {reporting}))->hasReportType());
  EXPECT_FALSE(enforce(section("ip", "alert", {deny("", "text", "")}))->hasReportType());
  // A section default of report does not count without a rule that reports.
  EXPECT_FALSE(enforce(section("io", "report", {}))->hasReportType());
}

TEST(SectionDefaults, ChangeOnlyThroughAnAlertOrABlockThatIsPutInForce) {
  const auto blocks = [] { return Document::isDefaultResultBlock(Document::FILE); };
  // Both sections are set explicitly, because the defaults outlast a document and earlier tests
  // may have changed them.
  enforce(section("file", "block", {}) + section("ip", "alert", {}));
  EXPECT_TRUE(blocks());
  EXPECT_FALSE(Document::isDefaultResultBlock(Document::IP));

  // Three steps that must leave the file section blocking: a document that is created but not put
  // in force, a default of report, and a document that has no file section.
  Document::create(section("file", "alert", {}), nullptr, kFunction);
  enforce(section("file", "report", {}));
  enforce(section("ip", "alert", {}));
  EXPECT_TRUE(blocks());

  enforce(section("file", "alert", {}));
  EXPECT_FALSE(blocks());
}

/// Calls `visit` once for every value in the tree.
void forEachValue(Json::Value& value, const std::function<void(Json::Value&)>& visit) {
  // The value comes before its children, so `visit` has to put back what it changes before it
  // returns; otherwise the loop would walk the replacement.
  visit(value);
  for (auto& child : value) forEachValue(child, visit);
}

TEST(Document, TakesAnyValueInAnyPlace) {
  const Entry entry = deny("id", "text", "")
                          .with("type", "request")
                          .with("result", "block")
                          .with("pattern", json(R"(["p"])"))
                          .with("scope", json(R"(["*"])"))
                          .with("feature", json(R"(["xss"])"))
                          .with("service", "all")
                          .with("can_override", "false");
  Json::Value root = json(R"({"update": {"src": "s", "freq": 1}, "Token": "t", "exec": "block",
    "policyVersion": "v", "reporting": {"maxInvocationsToReport": 1, "aggregationType": "detail"}})");
  for (const char* name : {"process", "io", "api", "file", "host", "ip", "http"}) {
    root = root + section(name, "block", {entry});
  }
  const auto base = enforce(root);
  const Json::Value strangers =
      json(R"([null, true, -1, 1e300, "", [], [[]], [{}], {}, {"a": []}])");
  forEachValue(root, [&](Json::Value& place) {
    // Copied, because the swap needs a value that it may change. The second swap puts the original
    // back, and it runs even after an exception, since EXPECT_NO_THROW catches it. The root itself
    // is among the places.
    for (Json::Value stranger : strangers) {
      place.swap(stranger);
      EXPECT_NO_THROW(enforce(root); enforce(root, base)) << toText(root);
      place.swap(stranger);
    }
  });
}

Strings wordsOver(std::string_view alphabet, size_t maxLength) {
  Strings words = {""};
  // The list grows while it is read. Words come out by length, so the loop ends at the first of
  // full length, when the shorter ones have all been extended. Over "ab" up to length 2: "", a, b,
  // aa, ab, ba, bb.
  for (size_t i = 0; words[i].size() < maxLength; ++i) {
    for (const char c : alphabet) words.push_back(words[i] + c);
  }
  return words;
}

// The matcher rules most texts out by a shortcut of its own.
TEST(WildcardMatcher, AgreesWithFnmatchOnAllShortPatterns) {
  const Strings texts = wordsOver("ab/*", 3);
  for (const auto& pattern : wordsOver("ab/*?[]\\", 5)) {
    // Patterns of even length are matched as paths, where a wildcard does not take a slash, and
    // the others plainly. That covers both modes in one pass over 37,449 patterns and 85 texts.
    const bool asPath = pattern.size() % 2 == 0;
    const auto matcher = policy::WildcardMatcher::create({pattern}, false, asPath);
    for (const auto& text : texts) {
      const bool expected = fnmatch(pattern.c_str(), text.c_str(), asPath ? FNM_PATHNAME : 0) == 0;
      if (matcher->match(text) != expected) FAIL() << pattern << " against " << text;
    }
  }
}

TEST(LocalPolicy, TranslatesTheKindsWhoseEntriesAreAllValid) {
  const std::string valid =
      R"("result": "block", "match": {"type": "blacklist", "pattern": ["x"]})";
  // nullptr stands for a null value, that is, nothing translated. One invalid entry takes its
  // whole kind with it: the file list with a second entry of type "input" gives nothing. A missing
  // type gets the default, but a type of null is invalid. For API calls "output" is renamed to
  // "response".
  const std::pair<std::string, const char*> cases[] = {
      {R"({"exec": "block", "ip": [], "api": 5, "http": []})", R"({"exec": "block", "ip": []})"},
      {R"({"file": [{)" + valid + "}]}", R"({"file": [{"type": "open", "id": "FilterFiles"}]})"},
      {R"({"io": [{"type": "output", )" + valid + "}]}",
       R"({"io": [{"type": "output", "id": "FilterInput"}]})"},
      {R"({"api": [{"type": "output", )" + valid + "}]}",
       R"({"api": [{"type": "response", "id": "FilterApis"}]})"},
      {R"({"file": [{)" + valid + R"(}, {"type": "input", )" + valid + "}]}", nullptr},
      {R"({"host": [{)" + valid + "}]}", nullptr},
      {R"({"file": [{"type": null, )" + valid + "}]}", nullptr},
      {R"({"file": [{"result": "block", "match": {"type": "regex", "pattern": []}}]})", nullptr},
      {R"({"file": [{"result": "block", "match": {"type": "whitelist", "pattern": [1]}}]})",
       nullptr},
      {R"({"file": [{"match": {"type": "whitelist", "pattern": []}}], "ip": [7]})", nullptr},
      {"[]", nullptr},
      {"{broken", nullptr},
  };
  for (const auto& [local, translation] : cases) {
    EXPECT_EQ(LocalPolicy::parse(local), translation ? json(translation) : Json::Value()) << local;
  }
}

TEST(LocalPolicy, IsReadFromTheFileOfTheHandler) {
  writeFile("task/quorvel_yux_policy_app.main.json", "the text");
  // _HANDLER is not set yet, so there is no file name to build. Once it is app.main, the
  // directory, which must end in a slash, is followed by quorvel_yux_policy_app.main.json.
  const auto log = logOf(Level::ERROR, [] { EXPECT_EQ(LocalPolicy("task/").read(), ""); });
  EXPECT_EQ(errorCodes(log), Codes{1300});
  setenv("_HANDLER", "app.main", 1);
  EXPECT_EQ(LocalPolicy("task/").read(), "the text");
}

TEST(LocalPolicy, ReplacesOnlyTheListsThatItFills) {
  const Entry old = deny("old", "text", "");
  const auto document = Document::create(
      section("file", "alert", {old}) + section("ip", "alert", {old}), nullptr, kFunction);
  // The new file list replaces the old one and is not appended to it. The local document has no ip
  // rules, so that list stays, and its exec setting is taken over.
  document->addLocalPolicy(
      *enforce(section("file", "alert", {old.with("id", "new")}) + json(R"({"exec": "block"})")));
  EXPECT_THAT(rulesOf(*document, Document::FILE), ElementsAre("open alert new"));
  EXPECT_THAT(rulesOf(*document, Document::IP), ElementsAre("request alert old"));
  EXPECT_FALSE(document->canAllowExecution());
}

}  // namespace
}  // namespace quorvel::test
