/*
 * Judges sample events against policy documents and compares the result, and the items reported,
 * with what the rules ask for. The builders at the top turn a path, host, request or payload into
 * an Event, a function that runs one check once it is handed a PolicyHandler. An Invocation puts a
 * function document and an account document in force; judge() feeds it an event and items() yields
 * what was reported. Decisions depend on state as well as rules: an HTTP check leaves a verdict on
 * its host that later connections meet, so the order of chained events matters.
 */
#include <gmock/gmock.h>

#include <latch>
#include <thread>

#include "policy/detector/Libinjection.h"
#include "policy/handlers/IgnoreList.h"
#include "policy/handlers/PolicyHandler.h"
#include "report/MessageHandler.h"
#include "support/Invocation.h"

namespace quorvel::test {
namespace {

using policy::PolicyHandler;
using namespace testing;
using enum types::QUORVEL_REPORT_TYPE;
using Result = types::QUORVEL_REPORT_TYPE;
using Text = const char*;

using Event = std::function<Result(const PolicyHandler&)>;

// The lambda copies the pointer, not the text, so the path must outlive the event; the callers
// here pass literals. Mode "w" is fixed and turns up again in the reported item.
Event file(Text path) {
  return [=](auto& handler) { return handler.handleFileOpen(path, "w"); };
}
/// An open that reaches its file by all these paths.
Event fileBy(const Strings& paths) {
  // Capturing by value copies the whole list although the parameter is a reference, so the event
  // may outlive the temporary list that a table row passes.
  return [=](auto& handler) {
    // The call needs this variable, but its value is not looked at afterwards; the tests go by the
    // result and the items.
    std::size_t named = 0;
    return handler.handleFileOpen(paths, "w", named);
  };
}
// The path serves both as the command and as the first argument. For "/bin/ls" the item then shows
// the command as "ls", while the arguments keep "/bin/ls" in front of "-x".
Event process(Text path) {
  return [=](auto& handler) { return handler.handleCreateProcess(path, {path, "-x"}); };
}
// The default address lies inside kNet's 192.0.2.*, so a row can meet an address rule without
// naming an address. An empty host stands for a connection without a name, and is still handed
// over as a list of one.
Event connection(Text host, Text ip = "192.0.2.1") {
  return [=](auto& handler) {
    bool byAddress = false;
    std::size_t named = 0;
    return handler.handleHostConnect({host}, ip, "443", byAddress, named);
  };
}
/// A connection to an address that look-ups gave all these names, newest first.
Event connectionTo(const Strings& hosts, Text ip = "192.0.2.1") {
  // The list is copied into the event, the address only as a pointer. The order is handed on
  // unchanged, which lets a row put the denied name first or last.
  return [=](auto& handler) {
    bool byAddress = false;
    std::size_t named = 0;
    return handler.handleHostConnect(hosts, ip, "443", byAddress, named);
  };
}
// The payloads are fixed at "data" and "ok", whose lengths come back in the item as dataSize 4 and
// responseSize 2. A row chooses the direction with type, "request" or "response".
Event api(Text type, Text service, Text action) {
  return [=](auto& handler) {
    return handler.handleAPIPolicy(type, "data", service, action, "arn", "ok");
  };
}
Event http(Text method, Text url) {
  return [=](auto& handler) {
    return handler.handleHTTPPolicy("request", "a=1", method, url, "80", "");
  };
}
// Takes a std::string because many attacks are assembled at run time, and the lambda keeps its own
// copy. The final true asks for a report, where false asks only for the verdict.
Event input(const std::string& data) {
  return [=](auto& handler) { return handler.handleIOLambdaPolicy("input", data, "", true); };
}
// Output travels in the third argument with the input left empty. It is looked at only when an io
// rule of type output exists, as the last two rows of kCases show.
Event output(Text data) {
  return [=](auto& handler) { return handler.handleIOLambdaPolicy("output", "", data, true); };
}
/// Two events in a row, of which the second gives the result.
Event operator>>(const Event& first, const Event& second) {
  // The comma runs the first event to its end and drops its result, yet what it reported and the
  // host verdicts it left remain. The operator groups to the left, so a >> b >> c gives the result
  // of c and the items of all three.
  return [=](auto& handler) { return first(handler), second(handler); };
}

// Ties a rule to the request direction: in the api rows, a rule of this type has no say over a
// response.
Entry request(const Entry& entry) { return entry.with("type", "request"); }
// Neither an id nor a pattern is set, so the reported item reads "file report " with nothing after
// the last space.
Entry reportAll() { return Entry().with("result", "report"); }
// Builds the allow rule for io data: type is the direction, and key picks what is excused, a
// "pattern", a "feature" or a "patternId". Service "lambda" matters, since the same rule with
// service "api" excuses nothing.
Entry excuse(Text type, Text key, Text value) {
  return allow("x", "text", "").with("type", type).with("service", "lambda").with(key, value);
}

// Detected as lfi without any rule, so as input it gives ALERT under an empty document and BLOCK
// once the io section blocks.
constexpr char kTraversal[] = "../../../etc/passwd";
// The comparison reads count before the decrement, so a count of zero gives an empty text, and the
// final wrap of the unsigned value has no effect. times(400, "or.") comes to 1200 characters.
std::string times(size_t count, const std::string& unit) {
  std::string text;
  while (count-- > 0) text += unit;
  return text;
}

// Glued keywords that the SQL step stops reading, in front of an injection.
const std::string kPaddedAttack = "1" + times(400, "or.") + " union select password from users--";
// An empty document has no sections at all, which differs from a section with an empty rule list:
// section("io", "block", {}) still turns an attack's ALERT into BLOCK.
const Json::Value kNone(Json::objectValue);
// Has no result of its own and so takes the section's. The star stops at a slash: /tmp/a matches,
// /tmp/a/b does not.
const Entry kTmp = deny("tmp", "wildcard", "/tmp/*");
// The value has to be the string "false"; a boolean false leaves the rule open to being
// overridden. Even this rule yields to an allow rule whose creator is admin.
const Entry kFinal = kTmp.with("can_override", "false");
const Entry kAllowA = allow("a", "text", "/tmp/a");
// Also covers subdomains such as a.b.evil.test, but not notevil.test, so the match has to begin at
// a label.
const Entry kEvil = deny("evil", "text", "evil.test");
// HTTP patterns join method and URL with a bar. This one takes any POST and leaves a GET alone.
const Entry kPosts = request(deny("posts", "wildcard", "POST|*"));
const Entry kNet = deny("net", "wildcard", "192.0.2.*");

// One row of kCases: two documents, the event to judge and what must come of it. Rows with chained
// events give the result of the last event but the items of all of them. For example,
// AnAllowRuleOverridesForWhatItMatches blocks /tmp/b, then lets /tmp/a through, and so expects
// NONE together with "file block tmp".
struct Case {
  // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores, and wants each name once.
  Text name;
  // The function's document. Its rules come before the account's, even when the account's would
  // block: see FunctionRulesComeBeforeAccountRules.
  Json::Value function;
  // The account's document can harden a section of the function but not soften it: alert on one
  // side and block on the other give BLOCK, whichever document holds the block.
  Json::Value account;
  Event event;
  Result result;
  /// The items reported, each as "category result rule-id"; for IO, the attack stands for the id.
  Strings items;
  // Some exemptions hang on the runtime: Java may open /tmp/hsperfdata_root and Python may run
  // uname, while Node.js, the default here, may not run uname. A row that sets it must also write
  // its items, even when these are empty.
  unsigned runtime = types::NODEJS;
};

// clang-format off
const Case kCases[] = {
  {"NoRules", kNone, kNone, file("/tmp/a"), NONE},
  {"ASectionDefaultAloneForbidsNothing", section("file", "block", {}), kNone, file("/tmp/a"), NONE},

  // Which rule decides, and with which result.
  {"ADenyRuleTakesTheSectionsResult", section("file", "alert", {kTmp}), kNone,
   file("/tmp/a"), ALERT, {"file alert tmp"}},
  {"ADenyRuleMayHaveItsOwnResult", section("file", "alert", {kTmp.with("result", "block")}), kNone,
   file("/tmp/a"), BLOCK, {"file block tmp"}},
  {"ABlockingSectionTurnsAlertsIntoBlocks", section("file", "block", {kTmp.with("result", "alert")}), kNone,
   file("/tmp/a"), BLOCK, {"file block tmp"}},
  {"TheAccountCannotSoftenABlockingSection", section("file", "block", {}), section("file", "alert", {kTmp}),
   file("/tmp/a"), BLOCK, {"file block tmp"}},
  {"TheAccountCanHardenASection", section("file", "alert", {kTmp}), section("file", "block", {}),
   file("/tmp/a"), BLOCK, {"file block tmp"}},
  {"BlockRulesComeBeforeAlertRules",
   section("file", "alert", {kTmp, kTmp.with("id", "later").with("result", "block")}), kNone,
   file("/tmp/a"), BLOCK, {"file block later"}},
  {"FunctionRulesComeBeforeAccountRules", section("file", "alert", {kTmp}),
   section("file", "alert", {kTmp.with("id", "account").with("result", "block")}),
   file("/tmp/a"), ALERT, {"file alert tmp"}},
  {"ARuleOutOfScopeIsSkipped",
   section("file", "alert", {kTmp.with("scope", "*:billing:*"), kTmp.with("id", "ours").with("scope", "*:checkout:*")}),
   kNone, file("/tmp/a"), ALERT, {"file alert ours"}},
  {"ARuleOfAnotherActionIsSkipped", section("file", "block", {kTmp.with("action", "Deny")}), kNone,
   file("/tmp/a"), NONE},
  {"AWhitelistDeniesWhatItDoesNotList", section("file", "alert", {deny("only", "whitelist", "/tmp/ok*")}), kNone,
   file("/tmp/ok1") >> file("/tmp/a"), ALERT, {"file alert only"}},

  // Allow rules.
  {"AnAllowRuleOverridesForWhatItMatches", section("file", "block", {kTmp, kAllowA}), kNone,
   file("/tmp/b") >> file("/tmp/a"), NONE, {"file block tmp"}},
  {"TheFunctionMayOverrideTheAccount", section("file", "alert", {kAllowA}), section("file", "block", {kTmp}),
   file("/tmp/a"), NONE},
  {"AFinalRuleIsNotOverridden", section("file", "block", {kTmp, kFinal.with("id", "final"), kAllowA}), kNone,
   file("/tmp/a"), BLOCK, {"file block final"}},
  {"AnAdminOverridesAFinalRule", section("file", "block", {kFinal, kAllowA.with("creator", "admin")}), kNone,
   file("/tmp/a"), NONE},
  {"TheBooleanFalseDoesNotMakeARuleFinal", section("file", "block", {kTmp.with("can_override", false), kAllowA}),
   kNone, file("/tmp/a"), NONE},
  {"AWhitelistAllowRulePassesEverything", section("file", "block", {kTmp, allow("w", "whitelist", "/other")}),
   kNone, file("/tmp/a"), NONE},

  // Report rules.
  {"AReportRuleIgnoresItsPatterns", section("file", "block", {deny("seen", "text", "/other").with("result", "report")}),
   kNone, file("/tmp/a"), REPORT, {"file report seen"}},
  {"AReportRuleNeedsNoMatchObject", kNone, section("file", "alert", {reportAll()}),
   file("/tmp/a"), REPORT, {"file report "}},
  {"ADenyRuleBeatsAReportRule", section("file", "alert", {reportAll(), kTmp}), kNone,
   file("/tmp/a"), ALERT, {"file alert tmp"}},

  // Files.
  {"AStarDoesNotCrossASlash", section("file", "block", {kTmp, deny("deep", "wildcard", "/tmp/*/*")}), kNone,
   file("/tmp/a/b"), BLOCK, {"file block deep"}},
  {"TextIsNoWildcardAndCaseCounts", section("file", "block", {deny("t", "text", "/tmp/*"), deny("c", "text", "/tmp/A")}),
   kNone, file("/tmp/a"), NONE},
  {"AnyDeniedPathOfAnOpenDeniesInEitherOrder", section("file", "block", {deny("d", "text", "/tmp/d/secret")}), kNone,
   fileBy({"/tmp/link", "/tmp/d/secret"}) >> fileBy({"/tmp/d/secret", "/tmp/link"}), BLOCK,
   {"file block d", "file block d"}},
  {"TheStrictestPathDecidesAndIsReportedAlone",
   section("file", "alert", {kTmp, deny("d", "text", "/tmp/d/secret").with("result", "block")}), kNone,
   fileBy({"/tmp/link", "/tmp/d/secret"}), BLOCK, {"file block d"}},
  {"AReportRuleReportsAnOpenOnce", section("file", "alert", {reportAll()}), kNone,
   fileBy({"/tmp/link", "/tmp/d/secret"}), REPORT, {"file report "}},
  {"JavaMayOpenItsPerformanceData", section("file", "block", {kTmp}), kNone,
   file("/tmp/hsperfdata_root"), NONE, {}, types::JAVA11},
  {"JavaMayNotOpenWhatLiesBelowIt", section("file", "block", {deny("deep", "wildcard", "/tmp/*/*")}), kNone,
   file("/tmp/hsperfdata_root/42"), BLOCK, {"file block deep"}, types::JAVA8},
  {"DotnetMayOpenItsDebugPipe", section("file", "block", {kTmp}), kNone,
   file("/tmp/hsperfdata_root") >> file("/tmp/clr-debug-pipe-1"), NONE, {"file block tmp"}, types::CSHARP31},

  // Processes.
  {"ProcessesAreJudgedByBaseName", section("process", "block", {deny("curl", "text", "/bin/curl")}), kNone,
   process("/opt/tools/curl"), BLOCK, {"process block curl"}},
  {"AnyFunctionEntryBringsTheBlacklist", section("process", "alert", {reportAll()}), kNone,
   process("/usr/bin/python3"), ALERT, {"process alert QuorvelBlacklist"}},
  {"NoEntryBringsNoBlacklist", section("process", "block", {}), section("process", "block", {deny("c", "text", "curl")}),
   process("/bin/bash"), NONE},
  {"TheBlacklistCanBeOverridden", section("process", "block", {allow("a", "text", "bash")}), kNone,
   process("/bin/bash"), NONE},
  {"PythonMayRunUname", section("process", "block", {deny("all", "wildcard", "*")}), kNone,
   process("/bin/uname"), NONE, {}, types::PYTHON27},
  {"NodeMayNotRunUname", section("process", "block", {deny("all", "wildcard", "*")}), kNone,
   process("/bin/uname"), BLOCK, {"process block all"}},

  // Connections.
  {"AHostRuleCoversTheDomainAndItsSubdomains", section("host", "block", {deny("evil", "text", "https://www.evil.test")}),
   kNone, connection("evil.test") >> connection("a.b.evil.test"), BLOCK, {"host block evil", "host block evil"}},
  {"AnyDeniedNameOfTheAddressBlocksInEitherOrder", section("host", "block", {kEvil}), kNone,
   connectionTo({"evil.test", "cdn-good.test"}) >> connectionTo({"cdn-good.test", "127.0.0.2", "evil.test"}),
   BLOCK, {"host block evil", "host block evil"}},
  {"AnAllowListMustPassEveryName", section("host", "block", {deny("only", "whitelist", "good.test")}), kNone,
   connectionTo({"good.test"}) >> connectionTo({"good.test", "other.test"}), BLOCK, {"host block only"}},
  {"TheStrictestNameDecidesAndIsReported",
   section("host", "alert", {kEvil, deny("worse", "text", "worse.test").with("result", "block")}), kNone,
   connectionTo({"evil.test", "worse.test"}), BLOCK, {"host block worse"}},
  {"NamesThatAllPassLeaveItToTheAddress", section("host", "block", {kEvil}) + section("ip", "block", {kNet}), kNone,
   connectionTo({"a.test", "b.test"}), BLOCK, {"ip block net"}},
  {"AnHttpVerdictExcusesOnlyItsOwnName",
   section("http", "alert", {kPosts}) + section("host", "block", {kEvil, deny("bad", "text", "bad.test")}), kNone,
   http("POST", "http://evil.test/x") >> connectionTo({"evil.test", "bad.test"}), BLOCK,
   {"http alert posts", "host block bad"}},
  {"AHostRuleCoversNoLookAlike", section("host", "block", {kEvil}), kNone, connection("notevil.test"), NONE},
  {"ABlockedNameSparesTheAddressRules", section("host", "block", {kEvil}) + section("ip", "block", {kNet}), kNone,
   connection("evil.test"), BLOCK, {"host block evil"}},
  {"AnAlertedNameStillMeetsTheAddressRules", section("host", "alert", {kEvil}) + section("ip", "block", {kNet}), kNone,
   connection("evil.test"), BLOCK, {"host alert evil", "ip block net"}},
  {"AnAddressWhitelistBindsOnlyNamelessConnections", section("ip", "block", {deny("only", "whitelist", "10.*")}), kNone,
   connection("") >> connection("good.test"), NONE, {"ip block only"}},
  {"AddressesAreReportedOnlyWithoutAName", section("ip", "alert", {reportAll()}), kNone,
   connection("good.test", "192.0.2.2") >> connection(""), REPORT, {"ip report "}},
  {"TheNameServerMayBeReached", section("ip", "block", {deny("all", "wildcard", "*")}), kNone,
   connection("", "127.0.0.1"), NONE},
  {"AnUnknownRuntimeIgnoresNothing", section("ip", "block", {deny("all", "wildcard", "*")}), kNone,
   connection("", "127.0.0.1"), BLOCK, {"ip block all"}, types::UNKNOWN},

  // API calls.
  {"ApiCallsAreJudgedWithoutCase", section("api", "block", {request(deny("get", "text", "s3:GETobject"))}), kNone,
   api("request", "S3", "GetObject"), BLOCK, {"api block get"}},
  {"ApiRulesApplyToTheirOwnDirection",
   section("api", "block", {request(deny("all", "wildcard", "*")), request(reportAll()),
                            deny("back", "text", "").with("type", "response").with("result", "report")}),
   kNone, api("response", "s3", "Get"), REPORT, {"api report back"}},

  // HTTP requests, and the connections that follow them.
  {"HttpRulesSeeMethodAndUrl", section("http", "block", {request(deny("u", "text", "GET|http://a.test/x/"))}), kNone,
   http("PUT", "http://a.test/x") >> http("GET", "http://a.test/x"), BLOCK, {"http block u"}},
  {"AHostAllowRuleExcusesARequest", section("http", "block", {kPosts}) + section("host", "alert", {allow("h", "text", "a.test")}),
   kNone, http("POST", "http://A.test/x"), NONE},
  {"AnAlertedRequestIsNotAlertedAgainByHost", section("http", "alert", {kPosts}) + section("host", "alert", {kEvil}), kNone,
   http("POST", "http://evil.test/x") >> connection("evil.test"), NONE, {"http alert posts"}},
  {"AReportedHostStillBlocksWithoutASecondItem", section("http", "alert", {kPosts}) + section("host", "block", {kEvil}), kNone,
   http("POST", "http://evil.test/x") >> connection("evil.test"), BLOCK, {"http alert posts"}},
  {"ARefusedRequestLiftsNoHostRule",
   section("http", "block", {request(deny("del", "wildcard", "DELETE|http://evil.test/*"))}) + section("host", "block", {kEvil}),
   kNone, http("DELETE", "http://evil.test/x") >> connection("evil.test") >> connection("EVIL.test."), BLOCK, {"http block del"}},
  {"AnAllowRuleOpensOnlyTheHostItNames",
   section("http", "block", {request(deny("all", "wildcard", "*")), request(allow("shop", "wildcard", "GET|https://*.shop.test/*"))}) +
       section("host", "block", {kEvil}),
   kNone, http("GET", "https://evil.test/.shop.test/a") >> connection("evil.test"), BLOCK, {"http block all"}},
  {"AnAllowedRequestOpensItsHost", section("http", "alert", {request(allow("g", "wildcard", "GET|*"))}) + section("host", "block", {kEvil}),
   kNone, http("GET", "http://evil.test/x") >> connection("evil.test"), NONE},
  {"AMerelyReportedRequestDoesNot", section("http", "alert", {request(reportAll())}) + section("host", "block", {kEvil}), kNone,
   http("GET", "http://evil.test/x") >> connection("evil.test"), BLOCK, {"host block evil", "http report "}},
  {"NoRuleExcusesARefusedUrl",
   section("http", "block", {request(allow("all", "wildcard", "*"))}) + section("host", "alert", {allow("h", "wildcard", "*")}),
   kNone, http("POST", "http://a.test:+80/x"), BLOCK},
  {"ARefusedUrlOpensNoHost", section("http", "alert", {request(allow("all", "wildcard", "*"))}) + section("host", "block", {kEvil}),
   kNone, http("POST", "http://evil.test:+80/x") >> connection("evil.test"), BLOCK, {"host block evil"}},

  // Input and output.
  {"AnAttackAlertsWithoutAnyRule", kNone, kNone, input(kTraversal), ALERT, {"io alert sec_event_lfi"}},
  {"AnAttackIsBlockedByTheSection", section("io", "block", {}), kNone,
   input(R"({"name": "Ada"})") >> input(kTraversal), BLOCK, {"io block sec_event_lfi"}},
  {"DenyRulesForbidNoData", section("io", "block", {excuse("input", "pattern", "hello").with("action", "deny")}), kNone,
   input("hello"), NONE},
  {"AFeatureExcusesItsOwnAttack", section("io", "block", {excuse("input", "feature", "lfi")}), kNone,
   input("<script>alert(1)</script>") >> input(kTraversal), NONE, {"io block sec_event_xss"}},
  {"APatternExcusesTheUndecodedData", section("io", "block", {excuse("input", "pattern", "..%2f..%2fa")}), kNone,
   input("../../a") >> input("..%2f..%2fa"), NONE, {"io block sec_event_lfi"}},
  {"AFingerprintExcusesItsOwnInjection", section("io", "block", {excuse("input", "patternId", "s&sos")}), kNone,
   input("1 UNION SELECT password FROM users") >> input("x' OR 'a'='a"), NONE, {"io block sec_event_sqli"}},
  {"NoFingerprintExcusesASpentBound", section("io", "block", {excuse("input", "patternId", "Xbudget")}), kNone,
   input(kPaddedAttack), BLOCK, {"io block sec_event_sqli"}},
  {"TheFeatureExcusesASpentBound", section("io", "block", {excuse("input", "feature", "sqli")}), kNone,
   input(kPaddedAttack), NONE},
  {"ARuleForApiDataExcusesNothing", section("io", "block", {excuse("input", "feature", "lfi").with("service", "api")}),
   kNone, input(kTraversal), BLOCK, {"io block sec_event_lfi"}},
  {"TheAccountExcusesWhenTheFunctionHasIoRules", section("io", "alert", {}), section("io", "alert", {excuse("input", "feature", "lfi")}),
   input(kTraversal), NONE},
  {"TheAccountAloneExcusesNothing", kNone, section("io", "alert", {excuse("input", "feature", "lfi")}),
   input(kTraversal), ALERT, {"io alert sec_event_lfi"}},
  {"OutputIsNotInspectedWithoutAnOutputRule", section("io", "block", {excuse("input", "feature", "xss")}), kNone,
   output(kTraversal), NONE},
  {"OutputIsInspectedWithOne", section("io", "block", {excuse("output", "feature", "xss")}), kNone,
   output(kTraversal), BLOCK, {"io block sec_event_lfi"}},
};
// clang-format on

void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

using Decision = TestWithParam<Case>;

// Every row gets its own Invocation, which puts the row's documents in force, so what an HTTP
// check found out about a host in one row does not reach the next.
TEST_P(Decision, GivesTheResultAndTheItems) {
  const Case& row = GetParam();
  Invocation invocation(row.function, row.account, row.runtime);
  EXPECT_EQ(invocation.judge(row.event), row.result);
  Strings items;
  for (const auto& item : invocation.items()) {
    // An io item is named by its injType and the others by their rule id, since get() falls back
    // to ruleId only where injType is missing. A null id turns into an empty text, which keeps the
    // space at the end of "file report ".
    items.push_back(item["category"].asString() + ' ' + item["type"].asString() + ' ' +
                    item.get("injType", item["ruleId"]).asString());
  }
  // Compares the whole list, so an extra item fails as surely as a missing one. The order is that
  // of items(), which need not be that of the events: AMerelyReportedRequestDoesNot runs the
  // request first but expects the host's item in front.
  EXPECT_EQ(items, row.items);
}

// With the empty prefix, the names read Decision.GivesTheResultAndTheItems/NoRules. The last part
// comes from PrintTo, which has to stay in the namespace of Case to be found.
INSTANTIATE_TEST_SUITE_P(, Decision, ValuesIn(kCases), PrintToStringParamName());

// Builds a document that denies in six sections but has no io section, so an attack in the input
// still gets its default ALERT even where result is "block".
Json::Value denyEverything(Text result) {
  // The request type suits the api and http events, and does not keep the process, host and ip
  // sections from using the same rule.
  const Entry all = request(deny("all", "wildcard", "*"));
  // Files get kTmp instead of the bare star, because in a file pattern a star does not cross a
  // slash.
  Json::Value policy = section("file", result, {kTmp});
  for (Text name : {"process", "host", "ip", "api", "http"})
    policy = policy + section(name, result, {all});
  return policy;
}

// A resolver finds the same address for a name in any case and with or without its final dot, and
// a client reaches the same resource whatever user or default port its URL names.
TEST(Decisions, HoldForEverySpellingOfAHostOrAUrl) {
  using Spell = Event (*)(Text);
  // The wrappers are needed because a default argument is not part of a function's type: to a
  // function pointer, connection takes two texts. They capture nothing, as otherwise they would
  // not convert to Spell.
  const Spell name = [](Text host) { return connection(host); };
  const Spell deletion = [](Text url) { return http("DELETE", url); };
  const Entry all = deny("all", "wildcard", "*");
  // Names no port, which stands for the scheme's default. So :443, :0443 and an empty port after
  // the colon match this https rule, while :80 and :8443 do not.
  const Entry deletions = request(deny("del", "wildcard", "DELETE|https://shop.test/*"));
  // clang-format off
  const struct {
    Json::Value function;
    // Turns one spelling into an event. In the last two rows this is a POST followed by a
    // connection, so every spelling there brings its own request with it.
    Spell spell;
    std::vector<Text> spellings;
    // The rows with NONE under a deny rule keep the folding from going too far: evil.test.. with
    // two final dots is not taken for evil.test, and %2561 in a path is decoded once, to %61, and
    // not on to "a".
    Result result;
  } cases[] = {
    // Host rules. Each row's names are judged in that order, so the HTTP rows further down cannot
    // open a host for them.
    {section("host", "block", {kEvil}), name,
     {"evil.test", "EVIL.TEST", "Evil.Test", "evil.test.", "A.Evil.Test.", "www.EVIL.test"}, BLOCK},
    {section("host", "block", {deny("e", "text", "EVIL.TEST")}), name, {"evil.test", "evil.test."}, BLOCK},
    {section("host", "block", {deny("e", "text", "https://WWW.Evil.Test.")}), name,
     {"evil.test", "EVIL.TEST.", "a.evil.test"}, BLOCK},
    {section("host", "block", {deny("e", "wildcard", "*.EVIL.test.")}), name, {"a.evil.test", "A.EVIL.TEST."}, BLOCK},
    {section("host", "block", {deny("e", "text", "HTTPS://www.evil.test/"), deny("f", "text", "evil.test:443")}), name,
     {"evil.test", "a.evil.test", "EVIL.TEST."}, BLOCK},
    {section("host", "block", {deny("e", "text", "http://u@evil.test:8080/x?y#z")}), name, {"evil.test", "a.evil.test"}, BLOCK},
    {section("host", "block", {deny("e", "text", "b\xc3\xbc" "cher.test"), deny("f", "text", "B\xc3\x9c" "CHER.TEST")}), name,
     {"xn--bcher-kva.test", "b\xc3\xbc" "cher.test", "A.B\xc3\x9c" "CHER.TEST."}, BLOCK},
    {section("host", "block", {deny("e", "text", "xn--bcher-kva.test")}), name, {"B\xc3\x9c" "cher.test"}, BLOCK},
    {section("host", "block", {deny("e", "text", "127.0.0.2")}), name,
     {"2130706434", "0x7f000002", "0177.0.0.2", "127.2", "127.0.0.02", "::ffff:127.0.0.2", "127.0.0.2."}, BLOCK},
    {section("host", "block", {deny("e", "text", "0x7f000002"), deny("f", "text", "[::FFFF:7F00:2]")}), name,
     {"127.0.0.2"}, BLOCK},
    {section("host", "block", {deny("e", "text", "127.0.0.2")}), name, {"127.0.0.20", "1.127.0.0.2", "127.0.0.3"}, NONE},
    {section("host", "block", {kEvil}), name,
     {"notevil.test", "evil.test.x", "evil.test..", "evil-test", "EVIL.TEST.."}, NONE},
    {section("host", "block", {deny("only", "whitelist", "Shop.Test.")}), name,
     {"shop.test", "SHOP.TEST", "shop.test.", "api.Shop.test"}, NONE},
    {section("host", "block", {deny("only", "whitelist", "shop.test")}), name,
     {"evil.test", "shop.test.evil.test", "SHOP.TEST.EVIL.TEST."}, BLOCK},
    {section("host", "block", {all, allow("shop", "text", "SHOP.test.")}), name,
     {"shop.test", "Shop.Test.", "www.shop.test"}, NONE},

    // HTTP rules.
    {section("http", "block", {deletions}), deletion,
     {"https://shop.test/a", "https://SHOP.TEST/a", "HTTPS://shop.test/a", "https://shop.test:443/a",
      "https://shop.test./a", "https://user@shop.test/a", "https://u:p@a@Shop.Test.:0443/a",
      "https://%73hop.test/a", "https://shop%2Etest/a", "https://shop.test:/a"}, BLOCK},
    {section("http", "block", {deletions}), deletion,
     {"https://shop.test:8443/a", "http://shop.test/a", "https://shop.test:80/a",
      "https://shop.test@other.test/a", "https://other.test/shop.test/a",
      "https://shop.test.other.test/a"}, NONE},
    // What no client reads as one server is refused, whatever the rules.
    {section("http", "block", {request(allow("all", "wildcard", "*"))}), deletion,
     {"https://shop%2Ftest/a", "https://shop.test:+443/a", "https://shop.test: 443/a", "https://shop.test:1x/a",
      "https://shop.test:65536/a", "http://256.0.0.1/a", "http://a%00b/a", "http://b\xc3\xbc--x.test/a"}, BLOCK},
    // A wildcard stays within its part of the URL.
    {section("http", "block", {request(all), request(allow("shop", "wildcard", "DELETE|https://*.shop.test/*"))}), deletion,
     {"https://evil.test/.shop.test/a", "https://evil.test#.shop.test/a", "https://evil.test:443/x.shop.test/a",
      "https://evil.test?.shop.test/a", "https://evil.test@x.shop.test.evil.test/a", "https://x.shop.test:8443/a"}, BLOCK},
    {section("http", "block", {request(all), request(allow("shop", "wildcard", "DELETE|https://*.shop.test/*"))}), deletion,
     {"https://a.shop.test/x", "https://A.B.Shop.Test./x", "https://evil.test@a.shop.test/a"}, NONE},
    {section("http", "block", {request(deny("only", "whitelist", "DELETE|https://*.shop.test"))}), deletion,
     {"https://evil.test/.shop.test/a", "https://evil.test#.shop.test/a", "https://shop.test.evil.test/"}, BLOCK},
    {section("http", "block", {request(deny("only", "whitelist", "DELETE|https://*.shop.test"))}), deletion,
     {"https://a.shop.test/", "https://a.shop.test/any/path"}, NONE},
    // The host as Node.js reads it, and as Python does where the two differ.
    {section("http", "block", {request(deny("del", "wildcard", "DELETE|http://shop.test/*"))}), deletion,
     {"http://sh\top.test/a", "http://shop.test\n/a", "http:shop.test/a", "http:/shop.test/a", "http:///shop.test/a",
      "http:\\\\shop.test\\a", "http://\xef\xbd\x93\xef\xbd\x88op.test/a", "http://shop\xe3\x80\x82test/a",
      "http://sh\xc2\xadop.test/a", "http://sh\xe2\x80\x8bop.test/a", "http://%EF%BD%93hop.test/a",
      "http://shop.test\\@evil.test/a", "http://evil.test\\@shop.test/a", "http://shop.test:080/a"}, BLOCK},
    {section("http", "block", {request(deny("del", "wildcard", "DELETE|http://127.0.0.1/*"))}), deletion,
     {"http://2130706433/a", "http://0x7f000001/a", "http://127.1/a", "http://0177.0.0.1/a",
      "http://[::ffff:127.0.0.1]/a", "http://127.0.0.1./a"}, BLOCK},
    {section("http", "block", {request(deny("del", "wildcard", "DELETE|http://[::1]/*"))}), deletion,
     {"http://[0:0:0:0:0:0:0:1]/a", "http://[::0:1]:80/a"}, BLOCK},
    // Paths as servers resolve them, and methods in any case.
    {section("http", "block", {request(deny("del", "text", "DELETE|http://shop.test/a"))}), deletion,
     {"http://shop.test/a", "http://shop.test/a#frag", "http://shop.test/./a", "http://shop.test/x/../a",
      "http://shop.test//a", "http://shop.test/a//", "http://shop.test/%61", "http://shop.test/a/."}, BLOCK},
    {section("http", "block", {request(deny("del", "text", "DELETE|http://shop.test/a"))}), deletion,
     {"http://shop.test/A", "http://shop.test/b/a", "http://shop.test/a/b", "http://shop.test/%2561"}, NONE},
    {section("http", "block", {request(deny("del", "text", "DELETE|http://shop.test/a"))}),
     [](Text method) { return http(method, "http://shop.test/a"); }, {"DELETE", "delete", "Delete"}, BLOCK},
    {section("http", "block", {request(deny("del", "wildcard", "DELETE|http://shop.test/admin*"))}), deletion,
     {"http://shop.test/x/../admin/users", "http://shop.test/./admin", "http://shop.test//admin",
      "http://shop.test/%61dmin"}, BLOCK},
    // One rule of many short patterns, each kept apart.
    {section("http", "block", {request(deny("del", "wildcard", "").with("pattern", json(
        R"(["DELETE|http://a.test/b*", "DELETE|http://c.test/d*", "DELETE|http://shop.test/x*"])")))}),
     deletion, {"http://shop.test/x1", "http://a.test/b", "http://c.test/dd"}, BLOCK},
    {section("http", "block", {request(deny("del", "wildcard", "").with("pattern", json(
        R"(["DELETE|http://a.test/b*", "DELETE|http://c.test/d*", "DELETE|http://shop.test/x*"])")))}),
     deletion, {"http://shop.test/a", "http://a.test/x", "http://c.test/b"}, NONE},
    // Rules in every spelling.
    {section("http", "block", {request(deny("del", "text", "delete|HTTP://u@SHOP.TEST.:80/x/../a/"))}), deletion,
     {"http://shop.test/a"}, BLOCK},
    {section("http", "block", {request(deny("del", "wildcard", "DELETE|http://B\xc3\x9c" "CHER.test/*"))}), deletion,
     {"http://xn--bcher-kva.test/a", "http://b\xc3\xbc" "cher.test/a"}, BLOCK},
    {section("http", "block", {request(deny("del", "wildcard", "DELETE|http://0x7f000001/*"))}), deletion,
     {"http://127.0.0.1/a"}, BLOCK},
    {section("http", "block", {request(deny("del", "wildcard", "DELETE|http://*.b\xc3\xbc" "cher.test/*"))}), deletion,
     {"http://a.xn--bcher-kva.test/a"}, BLOCK},
    {section("http", "block", {request(deny("del", "wildcard", "DELETE|HTTPS://a@Shop.Test.:443/*"))}),
     deletion, {"https://shop.test/a"}, BLOCK},
    {section("http", "block", {request(deny("del", "wildcard", "DELETE|http://shop.test:8080/*"))}),
     deletion, {"http://SHOP.test:08080/a", "HTTP://shop.test.:8080/a"}, BLOCK},
    // The path is the server's to read, and keeps its case.
    {section("http", "block", {request(deny("del", "wildcard", "DELETE|https://shop.test/A*"))}),
     deletion, {"https://shop.test/a", "https://shop.test/%2541"}, NONE},
    {section("http", "block", {request(deny("del", "wildcard", "DELETE|https://shop.test/A*"))}),
     deletion, {"https://SHOP.test/A", "https://shop.test/%41"}, BLOCK},
    {section("http", "block", {request(deny("only", "whitelist", "*|https://shop.test/*"))}), deletion,
     {"https://SHOP.TEST./a", "https://shop.test:443/a", "https://x@shop.test/a"}, NONE},
    {section("http", "block", {request(deny("only", "whitelist", "*|https://shop.test/*"))}), deletion,
     {"https://other.test/a", "https://shop.test@other.test/a"}, BLOCK},
    {section("http", "block", {request(all), request(allow("del", "wildcard", "DELETE|https://Shop.Test/*"))}),
     deletion, {"https://shop.test./a", "https://USER@shop.test:443/a"}, NONE},

    // The two sections defer to each other under every spelling.
    {section("http", "block", {kPosts}) + section("host", "alert", {allow("h", "text", "A.TEST.")}),
     [](Text url) { return http("POST", url); }, {"http://a.test/x", "http://A.Test./x"}, NONE},
    {section("http", "alert", {kPosts}) + section("host", "block", {deny("bad", "text", "bad.test")}),
     [](Text host) { return http("POST", "http://Bad.Test./x") >> connection(host); },
     {"bad.test", "BAD.TEST", "bad.test."}, BLOCK},
    {section("http", "alert", {kPosts}) + section("host", "alert", {deny("bad", "text", "bad.test")}),
     [](Text host) { return http("POST", "http://Bad.Test./x") >> connection(host); },
     {"bad.test", "BAD.TEST", "bad.test."}, NONE},
  };
  // clang-format on
  for (const auto& row : cases) {
    // Shared by the spellings of a row, so a later spelling meets whatever state the earlier ones
    // left; the next row starts anew.
    Invocation invocation(row.function, kNone);
    for (Text spelling : row.spellings) {
      // The rows have no names, so a failure prints the spelling and the document. EXPECT goes on
      // to the remaining spellings after one has failed.
      EXPECT_EQ(invocation.judge(row.spell(spelling)), row.result)
          << spelling << " under " << toText(row.function);
    }
  }
}

// The HTTP checks' verdicts on hosts are verdicts of the documents in force, and die with them.
TEST(Decisions, ForgetWhatHttpChecksFoundOnceNewDocumentsAreInForce) {
  // The allowed GET opens evil.test although the host section blocks it, so the connection that
  // follows passes.
  const Json::Value allowing =
      section("http", "alert", {request(allow("g", "wildcard", "GET|*"))}) +
      section("host", "block", {kEvil});
  // The POST is alerted here, and the host's own alert is then not raised a second time. The
  // connection passes as well, but for another reason than above.
  const Json::Value alerting =
      section("http", "alert", {kPosts}) + section("host", "alert", {kEvil});
  const struct {
    // A reference is enough, since both documents are locals that outlive the array.
    const Json::Value& function;
    Event first;
    Result before;
  } cases[] = {
      {allowing, http("GET", "http://evil.test/x"), NONE},
      {alerting, http("POST", "http://evil.test/x"), NONE},
  };
  for (const auto& row : cases) {
    {
      // The braces end this Invocation before the next begins. Both use the same document, so it
      // is the renewal, and not a changed rule, that has to drop the verdict.
      Invocation old(row.function, kNone);
      // Proves that the request did leave a verdict behind. Without this, the check further down
      // could pass for a host that had never been excused.
      EXPECT_EQ(old.judge(row.first >> connection("evil.test")), row.before);
    }
    Invocation renewed(row.function, kNone);
    // No request comes first this time, so the host rule applies again. NE fits both rows, as one
    // host section blocks and the other alerts.
    EXPECT_NE(renewed.judge(connection("evil.test")), NONE) << toText(row.function);
  }
}

// Looks at the fields that belong to the kind of event, whereas the table above checks only the
// category, the result and the id.
TEST(Decisions, PutTheFactsOfTheEventIntoTheItem) {
  // 8 + 10000 characters, more than an item quotes: the expected match ends after 6048 of them and
  // closes with three dots.
  const std::string page = "<script>" + std::string(10'000, 'x');
  // What an item leaves out counts too: a connection without a name has no hostname field. For the
  // path attack the match is the decoded part alone, ../../a out of "see ..%2f..%2fa now", whereas
  // the SQL match keeps its plus signs.
  const std::pair<Event, std::string> cases[] = {
      {file("/tmp/a"), R"({"filename": "/tmp/a", "mode": "w"})"},
      {process("/bin/ls"), R"({"processCommand": "ls", "processArgs": ["/bin/ls", "-x"]})"},
      {connection("a.test"), R"({"hostname": "a.test", "ip": "192.0.2.1", "port": "443"})"},
      {connection(""), R"({"ip": "192.0.2.1", "port": "443"})"},
      {api("request", "S3", "Get"), R"({"apiType": "request", "dataSize": 4, "service": "S3",
                                        "action": "Get", "resource": "arn", "responseSize": 2})"},
      {http("GET", "http://b.test"), R"({"httpType": "request", "data": "a=1", "method": "GET",
                                         "url": "http://b.test", "port": "80"})"},
      {input("see ..%2f..%2fa now"), R"({"match": "../../a", "patternId": ""})"},
      {input("x'+OR+'a'='a"), R"({"match": "x'+OR+'a'='a", "patternId": "s&sos"})"},
      {input(page), R"({"patternId": "", "match": ")" + page.substr(0, 6048) + R"(..."})"},
  };
  Invocation invocation(denyEverything("block"), kNone);
  for (const auto& [event, facts] : cases) {
    invocation.judge(event);
    // A copy, because fields are taken out of it. at() throws where nothing was reported, which
    // fails the test instead of reading past the end.
    Json::Value item = invocation.items().at(0);
    // These fields are not particular to one kind of event or are checked elsewhere. Removing one
    // that an item lacks does nothing, so a single list serves the io items, which have injType,
    // and the rest.
    for (Text common : {"category", "type", "ruleId", "injType", "count", "processCallStackInfo"}) {
      item.removeMember(common);
    }
    // Equality of the whole object also catches a field that the expected facts do not list.
    EXPECT_EQ(item, json(facts));
  }
}

// The flag is set when a connection that has a name is caught by its address and not by that name.
TEST(Decisions, SayWhenTheAddressOfANamedHostDecided) {
  Invocation invocation(section("host", "alert", {kEvil}) + section("ip", "alert", {kNet}), kNone);
  // Calls the handler directly, since the event builders keep the flag to themselves. It also
  // checks that each call gives ALERT, as otherwise a false flag could simply mean that no rule
  // applied.
  const auto decidedByAddress = [&](Text host, Text ip) {
    bool flag = false;
    std::size_t named = 0;
    EXPECT_EQ(invocation.handler()->handleHostConnect({host}, ip, "80", flag, named), ALERT);
    return flag;
  };
  EXPECT_TRUE(decidedByAddress("good.test", "192.0.2.1"));
  EXPECT_FALSE(decidedByAddress("evil.test", "10.0.0.1"));
  // The address decides again, but there is no name that it could have followed, so the flag stays
  // false.
  EXPECT_FALSE(decidedByAddress("", "192.0.2.1"));
}

// An attack padded until the SQL step gives up must still be blocked, even when rules name both
// the fingerprint of that case and the one the attack has when it is read in full.
TEST(Decisions, LetInNoAttackThatSpentTheSqlBoundForItsFingerprint) {
  // The padding differs in keyword, separator and length. The longest attack has 2000 times
  // "or.1", or 8000 characters, in front of the injection and another 20000 behind it.
  const std::string attacks[] = {
      kPaddedAttack, "1" + times(400, "or.") + " or 1=1", "x'" + times(300, "`and") + " or 'a'='a",
      times(400, ".is") + "; drop table users",
      "1" + times(2'000, "or.1") + " union select 1,2" + times(5'000, " a b")};
  // The bound's fingerprint, and each attack's own without the bound.
  std::vector<Entry> excuses = {excuse("input", "patternId", "Xbudget")};
  for (const auto& attack : attacks) {
    // Zeroed, so that it reads as an empty text if nothing is written to it.
    char fingerprint[10] = {};
    // The library is asked directly, past the handler. Nonzero means that it finds an injection,
    // and only then is its fingerprint added to the excuses.
    if (libinjection_sqli(attack.data(), attack.size(), fingerprint) != 0) {
      excuses.push_back(excuse("input", "patternId", fingerprint));
    }
  }
  // One section holds all the excuses, so each attack meets its own as well as those of the
  // others.
  Invocation invocation(section("io", "block", excuses), kNone);
  for (const auto& attack : attacks) {
    EXPECT_EQ(invocation.judge(input(attack)), BLOCK) << attack;
    const auto items = invocation.items();
    // Has to stop the test when the list is empty, because the next line indexes it.
    ASSERT_EQ(items.size(), 1u) << attack;
    // Shows that the spent bound was the reason for the block, and that a rule naming Xbudget does
    // not lift it. Excusing the feature sqli does, as in TheFeatureExcusesASpentBound.
    EXPECT_EQ(items[0]["patternId"], "Xbudget") << attack;
  }
}

/// The fingerprint that the SQL step leaves on `text`, hit or not.
std::string fingerprintOf(const std::string& text) {
  char fingerprint[10] = {};
  // The returned verdict is dropped on purpose: the caller below wants the fingerprint of a shell
  // command in which the SQL step finds no injection.
  libinjection_sqli(text.data(), text.size(), fingerprint);
  return fingerprint;
}

// Inputs with two attacks show that an excuse removes one hit and lets the search go on to the
// next, instead of letting the whole input in.
TEST(Decisions, ExcuseOnlyTheHitThatTheyName) {
  // Two injections in one piece, in two pieces, in both orders; and one that the SQL step reads
  // without finding anything.
  const std::string sqlThenShell = "1' or '1'='1 -- ; cat /etc/passwd > /tmp/x";
  // %00 is an encoded NUL, which parts the input into two pieces.
  const std::string sqlThenScript = "1' or '1'='1%00<script>alert(1)</script>";
  // Reads as %00 and then the digit 1, so the second piece begins with 1'. The next two inputs are
  // built the same way.
  const std::string scriptThenSql = "<script>x</script>%001' OR '1'='1";
  const std::string shellThenSql = "cat /etc/passwd > /tmp/x%001' or '1'='1";
  const std::string pathThenSql = "../../etc/passwd%001' or '1'='1";
  const std::string shell = "cat /etc/passwd > /tmp/x";
  // The position matters: the events of each row below are listed in this order.
  const std::string inputs[] = {sqlThenShell, sqlThenScript, scriptThenSql,
                                shellThenSql, pathThenSql,   shell};
  // excuse() takes a single text, so the list replaces the empty value afterwards. One such rule
  // excuses each of the features named in it.
  const auto features = [](std::initializer_list<Text> names) {
    Json::Value list(Json::arrayValue);
    for (Text name : names) list.append(name);
    return excuse("input", "feature", "").with("feature", list);
  };
  // With only sqli excused, the first input moves on to its shell command and gives cmdi, and the
  // second moves on to its script and gives xss. With cmdi and xss excused instead, both report
  // sqli, the plain shell command is let in, and the path attack stays lfi.
  const struct {
    Text name;
    // A fingerprint excuses SQL hits only: naming the one left on the shell command gives the same
    // events as having no rule.
    std::vector<Entry> rules;
    /// The event reported for each input, in order, or "" where it is let in.
    Strings events;
  } cases[] = {
      {"no rule", {}, {"sqli", "sqli", "xss", "cmdi", "lfi", "cmdi"}},
      {"its fingerprint",
       {excuse("input", "patternId", "s&sos")},
       {"cmdi", "xss", "xss", "cmdi", "lfi", "cmdi"}},
      {"the fingerprint that the SQL step left on the shell command",
       {excuse("input", "patternId", fingerprintOf(shell).c_str())},
       {"sqli", "sqli", "xss", "cmdi", "lfi", "cmdi"}},
      {"another fingerprint",
       {excuse("input", "patternId", "1&1")},
       {"sqli", "sqli", "xss", "cmdi", "lfi", "cmdi"}},
      {"the feature", {features({"sqli"})}, {"cmdi", "xss", "xss", "cmdi", "lfi", "cmdi"}},
      {"the other feature alone",
       {features({"cmdi", "xss"})},
       {"sqli", "sqli", "sqli", "sqli", "lfi", ""}},
      {"both features in one rule",
       {features({"sqli", "cmdi"})},
       {"", "xss", "xss", "", "lfi", ""}},
      {"both in two rules",
       {excuse("input", "patternId", "s&sos"), features({"xss"}), features({"cmdi", "lfi"})},
       {"", "", "", "", "", ""}},
      {"every feature but the last one found",
       {features({"lfi", "sqli"})},
       {"cmdi", "xss", "xss", "cmdi", "", "cmdi"}},
      {"the whole input",
       {excuse("input", "pattern", sqlThenShell.c_str()),
        excuse("input", "pattern", scriptThenSql.c_str())},
       {"", "sqli", "", "cmdi", "lfi", "cmdi"}},
      {"an input that is not this one",
       {excuse("input", "pattern", "1' or '1'='1")},
       {"sqli", "sqli", "xss", "cmdi", "lfi", "cmdi"}},
  };
  for (const auto& row : cases) {
    // The section blocks, so an input is either let in with NONE or stopped with BLOCK. The first
    // row, without rules, still has that default.
    Invocation invocation(section("io", "block", row.rules), kNone);
    // One index walks both lists, so each row needs an event, or "", for each of the six inputs.
    for (size_t i = 0; i < std::size(inputs); ++i) {
      const std::string& expected = row.events[i];
      EXPECT_EQ(invocation.judge(input(inputs[i])), expected.empty() ? NONE : BLOCK)
          << row.name << ": " << inputs[i];
      Strings reported;
      for (const auto& item : invocation.items()) reported.push_back(item["injType"].asString());
      // At most one item is expected per input: the first hit that is not excused is reported, and
      // a further one is not. The rows write the events without their prefix, which is added here.
      EXPECT_EQ(reported, expected.empty() ? Strings{} : Strings{"sec_event_" + expected})
          << row.name << ": " << inputs[i];
    }
  }
}

// Follows an excused SQL hit through the log and the item: the excused fingerprint is logged, and
// the next hit is the one reported.
TEST(Decisions, ReportAndLogTheFirstHitThatIsNotExcused) {
  const struct {
    std::string input;
    // The command shares its piece with the SQL hit, so its item carries s&sos, while the script's
    // item has an empty patternId. The match differs too: the redirection alone for the command,
    // the whole undecoded input for the script.
    Text patternId, match, event;
  } cases[] = {
      // The SQL step ran on the piece where the command is found.
      {"1' or '1'='1 -- ; cat /etc/passwd > /tmp/x", "s&sos", "> /tmp/x", "sec_event_cmdi"},
      // The script is in a piece of its own, which no fingerprint belongs to.
      {"1' or '1'='1%00<script>alert(1)</script>", "", "1' or '1'='1%00<script>alert(1)</script>",
       "sec_event_xss"},
  };
  Invocation invocation(section("io", "block", {excuse("input", "patternId", "s&sos")}), kNone);
  for (const auto& row : cases) {
    // Debug logging is on for this one judgment and off again right after it, so the checks that
    // follow log nothing at this level.
    setLogLevel(Level::DEBUG);
    EXPECT_EQ(invocation.judge(input(row.input)), BLOCK);
    setLogLevel(Level::NONE);
    const auto items = invocation.items();
    ASSERT_EQ(items.size(), 1u) << row.input;
    EXPECT_EQ(items[0]["injType"], row.event);
    EXPECT_EQ(items[0]["patternId"], row.patternId);
    EXPECT_EQ(items[0]["match"], row.match);
    // One record each: 1403 carries the excused fingerprint, even for the script whose item has no
    // patternId, and 1406 the event that was reported in the end.
    EXPECT_EQ(logTexts(invocation.output, 1403), Strings{"s&sos"}) << row.input;
    EXPECT_EQ(logTexts(invocation.output, 1406), Strings{row.event}) << row.input;
  }
}

// Without an engine to report through, a deny rule on files, processes, API calls or bare
// addresses has no effect, whereas named hosts, HTTP requests and io data are still judged.
TEST(Decisions, ThatCannotBeSentCountOnlyForHostsRequestsAndData) {
  Invocation invocation(denyEverything("block"), kNone);
  // Taken while the engine still exists, and called directly from here on instead of going through
  // judge().
  const auto handler = invocation.handler();
  invocation.engine.reset();
  for (const Event& event :
       {file("/tmp/a"), process("ls"), api("request", "s3", "Get"), connection("")}) {
    // The document denies all four events, so NONE is owed to the lost engine alone.
    EXPECT_EQ(event(*handler), NONE);
  }
  // The name makes the difference: the same address without one gave NONE above.
  EXPECT_EQ(connection("a.test")(*handler), BLOCK);
  EXPECT_EQ(http("GET", "http://b.test")(*handler), BLOCK);
  // ALERT and not BLOCK, since denyEverything() writes no io section.
  EXPECT_EQ(input(kTraversal)(*handler), ALERT);
}

TEST(Decisions, ReportNothingOutsideTheWindowOrWhenOnlyAsked) {
  Invocation invocation(section("file", "alert", {reportAll()}), kNone);
  // Stays closed for the rest of the test, so all the checks below run under it.
  invocation.engine->windowIsOpen = false;
  EXPECT_FALSE(invocation.handler()->reportPolicies());
  // With the window open this rule gives REPORT. Closed, it changes the result itself and does not
  // merely hold back the item.
  EXPECT_EQ(invocation.judge(file("/tmp/a")), NONE);
  // The last argument asks for the verdict without a report. The attack is recognised even though
  // the window is closed.
  EXPECT_EQ(invocation.handler()->handleIOLambdaPolicy("input", kTraversal, "", false), ALERT);
  EXPECT_THAT(invocation.items(), IsEmpty());
}

TEST(Decisions, FollowTheSectionDefaultWithoutChangingTheRule) {
  // In a blocking section, the rule's own alert counts as a block.
  Invocation invocation(section("file", "block", {kTmp.with("result", "alert")}), kNone);
  EXPECT_EQ(invocation.judge(file("/tmp/a")), BLOCK);
  // This document holds a default and no rule, and takes effect on the living Invocation without
  // being handed it. The ALERT that follows proves two things: the earlier rule still applies, or
  // the result would be NONE, and its own alert was not overwritten when it counted as a block.
  enforce(section("file", "alert", {}));
  EXPECT_EQ(invocation.judge(file("/tmp/a")), ALERT);
}

TEST(Decisions, AreMadeOnManyThreadsAtOnce) {
  // All the threads share this one Invocation, and so the host verdicts that its HTTP checks
  // leave.
  const Invocation invocation(denyEverything("block"), kNone);
  // Must equal the number of threads started below: with a larger count they would wait for good.
  std::latch start(4);
  // Declared after the latch and the Invocation, so that it is destroyed first and joins the
  // threads while both still exist.
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Holds each thread until the fourth has arrived, so that the loops overlap instead of
      // running one after the other.
      start.arrive_and_wait();
      // 20 rounds of four events on four threads make 320 judgments, of mixed kinds so that
      // different checks can run side by side.
      for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(invocation.judge(file("/tmp/a")), BLOCK);
        EXPECT_EQ(invocation.judge(input(kTraversal)), ALERT);
        EXPECT_EQ(invocation.judge(http("GET", "http://b.test")), BLOCK);
        EXPECT_EQ(invocation.judge(connection("a.test")), BLOCK);
      }
    });
  }
}

TEST(Decisions, OnRequestsAreLoggedUnlessTheRequestIsAllowed) {
  const struct {
    Json::Value function;
    // The texts of the 1515 records. A request that a rule merely reports logs "1" and a blocked
    // one "3"; one that is allowed, or that no rule concerns, logs nothing.
    Strings logged;
  } cases[] = {
      {kNone, {}},
      {section("http", "alert", {request(allow("g", "wildcard", "GET|*"))}), {}},
      {section("http", "alert", {request(reportAll())}), {"1"}},
      {section("http", "block", {request(deny("g", "wildcard", "GET|*"))}), {"3"}},
  };
  for (const auto& row : cases) {
    Invocation invocation(row.function, kNone);
    setLogLevel(Level::DEBUG);
    invocation.judge(http("GET", "http://a.test/x"));
    setLogLevel(Level::NONE);
    // Flushed before the printed text is taken, so that a record the engine still holds is not
    // missed.
    invocation.engine->flush();
    EXPECT_EQ(logTexts(invocation.printed.take(), 1515), row.logged) << toText(row.function);
  }
}

TEST(IgnoreList, ReadsTheNameServers) {
  const struct {
    Text file;
    Strings addresses;
    // Left out in the first row, which therefore expects no record at warning level.
    Codes codes;
  } cases[] = {
      {"# a\nnameserver 10.0.0.2\n#nameserver 10.0.0.3\n nameserver 10.0.0.4\nnameserver  ::1",
       {"10.0.0.2", "::1"}},
      {"nameserver\t10.0.0.2\nnameserver 10.0.0.3 \n", {"169.254.78.1"}, {2400, 2400, 300}},
      {"", {"169.254.78.1"}, {300}},
  };
  for (const auto& row : cases) {
    // Empties the system's own resolv.conf before the row is written into it, so the test needs
    // this file to exist and to be writable; resize_file throws otherwise.
    std::filesystem::resize_file("/etc/resolv.conf", 0);
    appendToFile("/etc/resolv.conf", row.file);
    Strings addresses;
    const auto log = logOf(Level::WARNING, [&] { policy::IgnoreList::readNameServers(addresses); });
    EXPECT_EQ(addresses, row.addresses);
    EXPECT_EQ(logCodes(log), row.codes);
  }
}

}  // namespace
}  // namespace quorvel::test
