// Checks under the index against the straightforward evaluation that it replaced: collect the
// section's lists for the event, then try every rule's own matcher in turn. Random documents and
// events of every section, decided both ways, must give the same results and the same items.

#include <gmock/gmock.h>

#include <map>
#include <random>

#include "policy/document/HttpMatcher.h"
#include "policy/document/PatternIndex.h"
#include "support/Invocation.h"
#include "utils/CommonUtils.h"
#include "utils/Spellings.h"
#include "utils/UrlReading.h"

namespace quorvel::test {
namespace {

using namespace testing;
using policy::BasePolicy;
using policy::Document;
using policy::IgnoreList;
using policy::Match;
using policy::MatcherFactory;
using policy::PolicyHandler;
using Result = types::QUORVEL_REPORT_TYPE;
using enum types::QUORVEL_REPORT_TYPE;

// The straightforward evaluation.

struct Active {
  // Points into one of the invocation's documents, which must outlive the lists.
  const BasePolicy* rule;
  // What the rule counts as in its section now, which may be stricter than its own type.
  Result result;
};

struct Lists {
  std::vector<Active> report, allow, deny;
};

/// How a section's handler matches: case folded for API calls, as paths for files.
struct Matching {
  bool ignoreCase = false;
  bool pathFlag = false;
  /// Whether the rule concerns the event at all, which only API calls ask.
  std::string apiType;
  /// HTTP patterns are read part by part.
  bool http = false;
};

// The order of the lists decides which rule's item is sent: the function's document before the
// account's, within a document blocks before alerts, and within a group the order of the document.
Lists collect(const Invocation& invocation, Document::POLICY_TYPE list) {
  Lists lists;
  for (const Document* document : {&invocation.function(), &invocation.account()}) {
    const bool blocks = Document::isDefaultResultBlock(list);
    for (const Result group : {BLOCK, ALERT}) {
      for (const auto& rule : document->policies(list)) {
        if (!rule->isValidScope(kFunction)) continue;
        // Where the section's default is block, an alert rule counts as a block too. It then joins
        // the first pass and the ALERT pass adds nothing.
        const Result result = blocks ? BLOCK : rule->getType();
        if (rule->getType() == REPORT) {
          // The document is walked twice, once per group, and a report rule belongs to neither, so
          // it is taken in the first pass alone to be listed once.
          if (group == BLOCK) lists.report.push_back({rule.get(), REPORT});
        } else if (rule->m_match && result == group) {
          if (rule->m_match->denies()) lists.deny.push_back({rule.get(), result});
          if (rule->m_match->allows()) lists.allow.push_back({rule.get(), result});
        }
      }
    }
  }
  return lists;
}

// An empty apiType means that the type is not asked about, so that every rule applies.
bool applies(const BasePolicy& rule, const Matching& matching) {
  return matching.apiType.empty() || rule.m_type == matching.apiType;
}

/// Whether the rule lets the event pass, with a matcher made for this one question.
bool passes(const BasePolicy& rule, const std::string& input, const Matching& matching,
            bool ignoreWhitelist) {
  // The match must exist. Callers pass rules from the allow and deny lists, which collect() fills
  // with rules that have one.
  const Match& match = *rule.m_match;
  std::unique_ptr<policy::BaseMatcher> matcher;
  if (!matching.http) {
    matcher = MatcherFactory::createMatcher(match.m_patternType, match.m_patterns,
                                            matching.ignoreCase, matching.pathFlag);
  } else if (match.m_patternType != "text" && match.m_patternType != "wildcard" &&
             match.m_patternType != "whitelist") {
    matcher = nullptr;
  } else {
    matcher = policy::HttpMatcher::create(match.m_patterns, match.m_patternType == "text");
  }
  // A pattern type without a matcher lets the event pass: on the deny side the rule does nothing,
  // and on the allow side it counts as allowing.
  if (!matcher) return true;
  const bool matched = matcher->match(input);
  if (match.m_patternType == "text" || match.m_patternType == "wildcard") {
    return matched == match.allows();
  }
  // A whitelist works the other way round: what it names passes, and a miss is the hit.
  // ignoreWhitelist turns such a rule off.
  return ignoreWhitelist || matched || match.allows();
}

bool allowed(const Lists& lists, const std::string& input, const Matching& matching,
             bool canOverride, bool ignoreWhitelist) {
  for (const Active& active : lists.allow) {
    // A deny rule that may not be overridden still gives way to an allow rule created by "admin",
    // but to no other.
    if ((canOverride || active.rule->m_match->m_creator == "admin") &&
        passes(*active.rule, input, matching, ignoreWhitelist)) {
      return true;
    }
  }
  return false;
}

/// The result, and the rule whose item it sends.
struct Verdict {
  Result result = NONE;
  Active decider{};
};

// The first deny rule that is hit and not overruled decides. One that is overruled is skipped, and
// the next still gets its turn. Report rules are asked after that, and there the first that
// applies is enough, since their patterns are not compared with the input.
Verdict decide(const Lists& lists, const std::string& input, const Matching& matching,
               bool ignoreWhitelist) {
  for (const Active& active : lists.deny) {
    const BasePolicy& rule = *active.rule;
    if (!applies(rule, matching) || passes(rule, input, matching, ignoreWhitelist)) continue;
    if (allowed(lists, input, matching, rule.m_match->m_canOverride == "true", ignoreWhitelist))
      continue;
    return {active.result, active};
  }
  for (const Active& active : lists.report) {
    if (applies(*active.rule, matching)) return {REPORT, active};
  }
  return {};
}

/// What an event should give: its result, and the items in the order sent.
struct Expected {
  Result result = NONE;
  Strings items;
};

void itemOf(Expected& expected, const char* category, const Active& active) {
  const Match* match = active.rule->m_match.get();
  // Written as "category result id". A rule without a match leaves the id empty but keeps the
  // space before it, and the items read back from the invocation are joined in the same way.
  expected.items.push_back(std::string(category) + ' ' + BasePolicy::toWord(active.result) + ' ' +
                           (match ? match->m_id : ""));
}

/// applyPolicy(): a result whose item is not sent counts for nothing.
Expected applied(const Verdict& verdict, const char* category, bool ignored) {
  Expected expected;
  if (verdict.result == NONE || ignored) return expected;
  expected.result = verdict.result;
  itemOf(expected, category, verdict.decider);
  return expected;
}

// The events, each judged both ways.

struct Event {
  // One thing that a function may do, with the real handler's way of judging it and the expected
  // outcome worked out here. Both callables hold copies of the texts, because the strings given to
  // the makers are gone when the event is judged.
  std::string label;
  std::function<Result(const PolicyHandler&)> judge;
  std::function<Expected(const Invocation&)> expect;
};

Event fileOpen(const std::string& path) {
  return {"open " + path, [=](auto& handler) { return handler.handleFileOpen(path, "r"); },
          [=](const Invocation& invocation) {
            const Matching matching{.pathFlag = true};
            return applied(decide(collect(invocation, Document::FILE), path, matching, false),
                           "file", IgnoreList::isIgnored(*IgnoreList::m_files, path, true));
          }};
}

Event processStart(const std::string& path) {
  return {"start " + path, [=](auto& handler) { return handler.handleCreateProcess(path, {path}); },
          [=](const Invocation& invocation) {
            // Processes are matched and ignored by the last part of the path, so /bin/curl is
            // judged as curl.
            const std::string name = utils::CommonUtils::baseName(path);
            return applied(decide(collect(invocation, Document::PROCESS), name, {}, false),
                           "process", IgnoreList::isIgnored(*IgnoreList::m_processes, name, true));
          }};
}

Event apiCall(const std::string& type, const std::string& service, const std::string& action) {
  return {"call " + type + ' ' + service + ':' + action,
          [=](auto& handler) {
            return handler.handleAPIPolicy(type, "d", service, action, "arn", "ok");
          },
          [=](const Invocation& invocation) {
            const Matching matching{.ignoreCase = true, .apiType = type};
            return applied(
                decide(collect(invocation, Document::API), service + ':' + action, matching, false),
                "api", false);
          }};
}

Expected expectConnection(const Invocation& invocation, const std::string& host,
                          const std::string& ip) {
  const bool ipIgnored = IgnoreList::isIgnored(*IgnoreList::m_ips, ip, false);
  // Without a name the address is judged alone, and its whitelists count.
  if (host.empty()) {
    return applied(decide(collect(invocation, Document::IP), ip, {}, false), "ip", ipIgnored);
  }
  Expected expected;
  // The name is brought to one spelling first, because an event may carry it as "B.A.TEST." while
  // host patterns are kept in lower case and without the closing dot.
  const Verdict byName =
      decide(collect(invocation, Document::HOST), utils::Spellings::host(host), {}, false);
  // No request of this test names a host that it connects to, so neither HTTP cache counts.
  if (byName.result != NONE) itemOf(expected, "host", byName.decider);
  expected.result = byName.result;
  // A blocked name settles the matter, so the address is not judged and sends no item.
  if (byName.result == BLOCK) return expected;
  // With a name known, a whitelist of addresses is not held against the connection, hence the last
  // argument.
  const Verdict byAddress = decide(collect(invocation, Document::IP), ip, {}, true);
  if (byAddress.result < ALERT) return expected;
  // The name's result is at most an alert here, so an alert or a block by address never lowers it.
  // An ignored address loses its item but keeps its result, unlike in applied().
  expected.result = byAddress.result;
  if (!ipIgnored) itemOf(expected, "ip", byAddress.decider);
  return expected;
}

Event connection(const std::string& host, const std::string& ip) {
  return {"connect " + host + ' ' + ip,
          [=](auto& handler) {
            // The handler fills these two in; the test does not look at them.
            bool byAddress = false;
            std::size_t named = 0;
            return handler.handleHostConnect({host}, ip, "443", byAddress, named);
          },
          [=](const Invocation& invocation) { return expectConnection(invocation, host, ip); }};
}

Event request(const std::string& method, const std::string& url) {
  return {"request " + method + ' ' + url,
          [=](auto& handler) {
            return handler.handleHTTPPolicy("request", "d", method, url, "80", "");
          },
          [=](const Invocation& invocation) {
            Expected expected;
            const utils::UrlReading reading(url);
            // A URL that the reading refuses is blocked without any rule, so no item is expected.
            if (reading.refused()) {
              expected.result = BLOCK;
              return expected;
            }
            // Every place that the request may reach, the strictest verdict standing.
            Verdict verdict;
            const Matching matching{.http = true};
            for (const auto& target : reading.targets()) {
              const Verdict reached =
                  decide(collect(invocation, Document::HTTP),
                         policy::HttpMatcher::input(method, target), matching, false);
              // Only a stricter verdict replaces the one held. Between two targets with equal
              // results the earlier keeps its decider, and so the item that is sent.
              if (&target == &reading.targets().front() || reached.result > verdict.result) {
                verdict = reached;
              }
            }
            // An alert or a block is dropped, with its item, if the host rules allow every host
            // that the request names. A report is not affected.
            if (verdict.result >= ALERT) {
              Strings hosts;
              for (const auto& target : reading.targets()) {
                if (!target.host.empty()) hosts.push_back(target.host);
              }
              const auto hostAllowed = [&](const std::string& host) {
                return allowed(collect(invocation, Document::HOST), utils::Spellings::host(host),
                               {}, true, false);
              };
              // all_of() is true for an empty list, so without the first condition a request that
              // names no host would count as allowed.
              if (!hosts.empty() && std::all_of(hosts.begin(), hosts.end(), hostAllowed)) {
                return expected;
              }
            }
            expected.result = verdict.result;
            if (verdict.result != NONE) itemOf(expected, "http", verdict.decider);
            return expected;
          }};
}

// Random documents, of patterns made from the texts that events carry.

class Random {
 public:
  explicit Random(unsigned seed) : m_engine(seed) {}

  // The count must be at least 1, since 0 - 1 would wrap to the largest size_t. Distributions
  // differ between standard libraries, so a seed repeats its run only with the same one.
  size_t below(size_t count) {
    return std::uniform_int_distribution<size_t>(0, count - 1)(m_engine);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(m_engine); }
  // Works for arrays and vectors alike and returns a copy of the element, which for the constant
  // tables is just the pointer.
  template <typename Texts>
  auto pick(const Texts& texts) {
    return texts[below(std::size(texts))];
  }

  /// A wildcard, text or whitelist pattern that may match `text` or a text near it.
  std::string patternFrom(std::string text) {
    if (chance(0.25)) return text;
    std::string pattern = chance(0.2) ? "*" : "";
    for (const char c : text) {
      // Of 100 rolls, 71 keep the character. A star takes its place in 12 and is not doubled if
      // one is already there, while the q of the last 2 is there to make a near miss. For "ab", a
      // roll of 5 gives "*" and one of 20 then gives "*[bx]", which still matches.
      const size_t roll = below(100);
      if (roll < 12) {
        if (pattern.empty() || pattern.back() != '*') pattern += '*';
      } else if (roll < 18) {
        pattern += '?';
      } else if (roll < 21) {
        pattern += std::string("[") + c + "x]";
      } else if (roll < 23) {
        pattern += std::string("\\") + c;
      } else if (roll < 27) {
        // toupper() is undefined for negative values, which a plain char may hold, hence the cast.
        pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      } else if (roll < 29) {
        pattern += 'q';
      } else {
        pattern += c;
      }
    }
    if (chance(0.2)) pattern += '*';
    return pattern;
  }

 private:
  std::mt19937 m_engine;
};

/// The texts of one section's events, from which its patterns are made.
struct Vocabulary {
  const char* section;
  std::vector<std::string> texts;
  // Left empty where an entry does without a type. The api and http sections need one, since an
  // entry without it is dropped when the document is read.
  std::vector<std::string> types;
};

// The texts overlap with those of randomEvents() but vary in case and spelling, so that a pattern
// can match an event, match it only with the case folded, or just miss it.
const Vocabulary kVocabularies[] = {
    {"file",
     {"/tmp/a", "/tmp/a/b", "/tmp/ab.json", "/tmp/d1/sub2/x", "/tmp/hsperfdata_1", "/var/x.key",
      "/tmp/A", "/tmp/", "/"}},
    {"process", {"curl", "bash", "uname", "python3", "a.b", "/bin/curl"}},
    {"api", {"s3:GetObject", "S3:getobject", "dynamodb:Put", "s3:", ":x"}, {"request", "response"}},
    {"host",
     {"a.test", "b.a.test", "www.a.test", "ads1.example.com", "x.ads1.example.com", "tracker2.io",
      "good.test", "https://bad.test", "*.c.test"}},
    {"ip", {"192.0.2.1", "192.0.2.10", "10.0.0.1", "127.0.0.1", "::1"}},
    {"http",
     {"GET|http://h.web/a", "POST|http://h.web/a/b", "GET|http://g.web", "*|http://h.web/x",
      "GET|HTTP://H.WEB/a/"},
     {"request"}},
};

Json::Value randomSection(Random& random, const Vocabulary& vocabulary, unsigned& ids,
                          size_t entries) {
  Json::Value section;
  // A word that is listed twice is picked twice as often. The same holds for the tables further
  // down.
  constexpr const char* kDefaults[] = {"alert", "block", "block", "report", ""};
  section["default_result"] = random.pick(kDefaults);
  // Set before the loop, so that a section without entries still has a list and not a null.
  section["matches"] = Json::arrayValue;
  for (size_t e = 0; e < entries; ++e) {
    Json::Value entry;
    if (!vocabulary.types.empty()) entry["type"] = random.pick(vocabulary.types);
    constexpr const char* kResults[] = {"", "", "alert", "block", "report"};
    // Without a result of its own, the rule falls back on the section's default.
    if (const std::string result = random.pick(kResults); !result.empty()) entry["result"] = result;
    if (random.chance(0.05)) {
      section["matches"].append(entry);  // without a match object: a report rule at most
      continue;
    }
    const size_t matches = random.chance(0.8) ? 1 : 1 + random.below(3);
    for (size_t m = 0; m < matches; ++m) {
      Json::Value match;
      // The counter is shared by all sections of both documents, so an id in a failed comparison
      // names exactly one rule.
      match["id"] = "r" + std::to_string(ids++);
      constexpr const char* kActions[] = {"deny", "deny", "deny", "allow", "allow", "Deny"};
      match["action"] = random.pick(kActions);
      // Not every match becomes a rule: DocumentTest expects one of type regex to be refused. The
      // empty type stands for a feature match, which needs the service and the feature that are
      // filled in below.
      constexpr const char* kTypes[] = {"wildcard", "wildcard", "text", "whitelist", "regex", ""};
      match["pattern_type"] = random.pick(kTypes);
      if (match["pattern_type"] == "") {
        match["service"] = "lambda";
        match["feature"] = "xss";
      }
      const size_t patterns = 1 + random.below(3);
      for (size_t p = 0; p < patterns; ++p) {
        match["pattern"].append(random.patternFrom(random.pick(vocabulary.texts)));
      }
      if (random.chance(0.1)) match["creator"] = "admin";
      if (random.chance(0.15)) match["can_override"] = "false";
      if (random.chance(0.1)) match["scope"] = random.chance(0.5) ? "*:checkout:*" : "*:billing:*";
      entry["match"].append(match);
    }
    section["matches"].append(entry);
  }
  return section;
}

Json::Value randomDocument(Random& random, unsigned& ids, size_t rules) {
  Json::Value document(Json::objectValue);
  for (const auto& vocabulary : kVocabularies) {
    if (random.chance(0.15)) continue;
    // A section gets 0 to `rules` entries. With `rules` at 0 it holds an empty list and a default,
    // so that the document carries defaults and nothing else.
    document[vocabulary.section] = randomSection(random, vocabulary, ids, random.below(rules + 1));
  }
  return document;
}

std::vector<Event> randomEvents(Random& random, size_t count) {
  constexpr const char* kPaths[] = {"/tmp/a",
                                    "/tmp/a/b",
                                    "/tmp/ab.json",
                                    "/tmp/d1/sub2/x",
                                    "/tmp/hsperfdata_1",
                                    "/tmp/hsperfdata_1/2",
                                    "/tmp/A",
                                    "/var/x.key",
                                    "/tmp/b",
                                    "/tmp/q",
                                    "/"};
  constexpr const char* kPrograms[] = {"/bin/curl", "/usr/bin/bash", "/bin/uname",
                                       "python3",   "/opt/a.b",      "/usr/bin/"};
  constexpr const char* kServices[] = {"s3", "S3", "dynamodb", ""};
  constexpr const char* kActions[] = {"GetObject", "getobject", "Put", "x"};
  // Two of the eleven names are empty, which makes a connection known by its address alone.
  constexpr const char* kHosts[] = {"a.test",
                                    "B.A.TEST.",
                                    "www.a.test",
                                    "ads1.example.com",
                                    "x.ads1.example.com",
                                    "tracker2.io",
                                    "good.test",
                                    "bad.test",
                                    "c.test",
                                    "",
                                    ""};
  constexpr const char* kIps[] = {"192.0.2.1", "192.0.2.10", "10.0.0.1", "127.0.0.1", "::1"};
  constexpr const char* kMethods[] = {"GET", "POST"};
  constexpr const char* kUrls[] = {"http://h.web/a", "http://h.web/a/b", "http://g.web",
                                   "http://H.web/x", "http://h.web/a b"};
  std::vector<Event> events;
  for (size_t i = 0; i < count; ++i) {
    switch (random.below(5)) {
      case 0: events.push_back(fileOpen(random.pick(kPaths))); break;
      case 1: events.push_back(processStart(random.pick(kPrograms))); break;
      case 2:
        // The compiler chooses the order in which the arguments are evaluated, and with it which
        // argument gets which random number. A seed therefore names the same events only within
        // one build.
        events.push_back(apiCall(random.chance(0.5) ? "request" : "response",
                                 random.pick(kServices), random.pick(kActions)));
        break;
      case 3: events.push_back(connection(random.pick(kHosts), random.pick(kIps))); break;
      default: events.push_back(request(random.pick(kMethods), random.pick(kUrls)));
    }
  }
  return events;
}

TEST(SectionIndex, DecidesAsTryingEveryRuleInTurnDoes) {
  constexpr unsigned kRuntimes[] = {types::NODEJS, types::JAVA11, types::PYTHON38, types::UNKNOWN};
  for (unsigned seed = 1; seed <= 120; ++seed) {
    Random random(seed);
    unsigned ids = 0;
    // Mostly a few rules a section, sometimes many, so that patterns share their literal runs.
    const size_t rules = random.chance(0.2) ? 60 : 8;
    const Json::Value function = randomDocument(random, ids, rules);
    const Json::Value account = randomDocument(random, ids, rules);
    Invocation invocation(function, account, random.pick(kRuntimes));
    invocation.engine->mode = types::REPORTING_MODE::DETAIL;
    // A later document that changes section defaults changes how the unchanged rules decide.
    if (random.chance(0.3)) enforce(randomDocument(random, ids, 0));

    // Alerts and blocks are printed at once, each in a report of its own; the items of report
    // rules wait for the end of the invocation, in one report by category.
    Strings expected;
    std::map<std::string, Strings> reported;
    for (const Event& event : randomEvents(random, 40)) {
      // Worked out from the documents and the ignore lists alone, without the handler's answer.
      const Expected outcome = event.expect(invocation);
      EXPECT_EQ(invocation.judge(event.judge), outcome.result)
          << "seed " << seed << ", " << event.label;
      for (const auto& item : outcome.items) {
        // The category ends at the first space. In "ip report r7" that is position 2, and the
        // seven characters from 3 on are compared, including the space behind the word.
        const size_t space = item.find(' ');
        if (item.compare(space + 1, 7, "report ") == 0) {
          reported[item.substr(0, space)].push_back(item);
        } else {
          expected.push_back(item);
        }
      }
    }
    // The map is sorted by name, so the expected order of the waiting items is alphabetical by
    // category (api before file, ip before process), and in the order of events within one.
    for (const auto& [category, items] : reported) {
      expected.insert(expected.end(), items.begin(), items.end());
    }
    Strings items;
    // Read after the last event, because the items of report rules are not there before the
    // invocation ends.
    for (const auto& item : invocation.items()) {
      items.push_back(item["category"].asString() + ' ' + item["type"].asString() + ' ' +
                      item.get("ruleId", "").asString());
    }
    // Stops at the first seed that fails and prints both documents, which are enough to build the
    // case by hand.
    ASSERT_EQ(items, expected) << "seed " << seed << "\nfunction " << toText(function)
                               << "\naccount " << toText(account);
  }
}

// The index on its own, against the matchers that it stands in for.

TEST(PatternIndex, FindsWhatEveryMatcherFinds) {
  const std::string kTexts[] = {"/tmp/a", "/tmp/a/b", "a.b.c", "ab",          "",  "*",
                                "a*b",    "/TMP/A",   "a\\b",  "[ab]",        "/", "a",
                                "]a",     "!ab",      "a]",    "/tmp/ab.json"};
  // Brackets and quotes as fnmatch() reads them, beside those that the patterns are made with.
  const std::vector<std::string> kBrackets[] = {
      {"[!a]b"},        {"[^x]*b"},   {"[]]a"}, {"*[]a]"},   {"[a-c]b"},
      {"[[:alpha:]]b"}, {"a[b"},      {"[!]"},  {"a\\"},     {"\\[ab]"},
      {"[\\]]a"},       {"[a\\]b]*"}, {"*]"},   {"[/]tmp*"}, {"*[!/]"}};
  for (const bool ignoreCase : {false, true}) {
    for (const bool pathFlag : {false, true}) {
      // Seeds 7 to 10, a different one for each of the four modes, so that each gets patterns of
      // its own.
      Random random(ignoreCase * 2 + pathFlag + 7);
      policy::PatternIndex index(ignoreCase, pathFlag);
      std::vector<std::unique_ptr<policy::BaseMatcher>> matchers;
      // A tag is the position of the matcher that was built from the same patterns, which is how
      // the two results are compared further down.
      for (policy::PatternIndex::Tag tag = 0; tag < 3000; ++tag) {
        std::vector<std::string> patterns;
        const size_t count = 1 + random.below(2);
        for (size_t p = 0; p < count; ++p) {
          patterns.push_back(random.patternFrom(random.pick(kTexts)));
        }
        const bool wildcards = random.chance(0.8);
        index.add(tag, wildcards, patterns);
        matchers.push_back(MatcherFactory::createMatcher(wildcards ? "wildcard" : "text", patterns,
                                                         ignoreCase, pathFlag));
      }
      for (const auto& patterns : kBrackets) {
        // The size is read before the matcher is added, so the tags go on from 3000 without a gap.
        // Swapping the two statements would shift them by one.
        index.add(static_cast<policy::PatternIndex::Tag>(matchers.size()), true, patterns);
        matchers.push_back(
            MatcherFactory::createMatcher("wildcard", patterns, ignoreCase, pathFlag));
      }
      // Comes after the last add() and before the first match().
      index.build();
      size_t matches = 0;
      for (const std::string& text : kTexts) {
        // The second text has more behind a NUL. The length of 7 is needed because the literal
        // begins with the NUL and would otherwise count as empty. The index has to treat such a
        // text as the matchers do.
        for (const std::string& asked : {text, text + std::string("\0/tmp/a", 7)}) {
          std::vector<policy::PatternIndex::Tag> found, expected;
          index.match(asked, found);
          for (policy::PatternIndex::Tag tag = 0; tag < matchers.size(); ++tag) {
            // Tags are collected in rising order and once each. The index must therefore return
            // them sorted, and just once for a rule of which both patterns match.
            if (matchers[tag]->match(asked)) expected.push_back(tag);
          }
          EXPECT_EQ(found, expected)
              << '"' << asked << "\" ignoreCase " << ignoreCase << " pathFlag " << pathFlag;
          matches += expected.size();
        }
      }
      // The patterns are made from the texts, so that many of them match.
      EXPECT_GT(matches, 1000U);
    }
  }
}

}  // namespace
}  // namespace quorvel::test
