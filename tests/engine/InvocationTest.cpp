#include "Function.h"
#include "policy/engine/LambdaContext.h"

namespace quorvel::test {
namespace {

using namespace testing;

using Invocations = FunctionTest;
using Refresh = FunctionTest;

Strings memberOfEach(const std::vector<Json::Value>& objects, const char* name) {
  Strings values;
  for (const auto& object : objects) values.push_back(object[name].asString());
  return values;
}

TEST_F(Invocations, PostTheirReportUnderTheirOwnIdentity) {
  publish(guarding("block"));
  initialise();
  HandleBeforeStart("", "", "", "first");
  endInvocation();
  HandleBeforeStart("id-2", "name-2", "192.0.2.2", "second");
  endInvocation();
  // Between two invocations, checks go on under the identity of the earlier one.
  EXPECT_TRUE(opens("/tmp/between"));
  flush();
  HandleBeforeStart("", "", "192.0.2.3", "third");
  EXPECT_TRUE(opens("/tmp/during"));
  flush();
  TerminateZERIV();

  const auto reports = services.reports();
  EXPECT_THAT(memberOfEach(reports, "requestId"), ElementsAre("first", "second", "third"));
  EXPECT_THAT(memberOfEach(reports, "sourceIp"), ElementsAre("", "192.0.2.2", "192.0.2.3"));
  EXPECT_THAT(memberOfEach(reports, "functionId"), ElementsAre(kFunctionId, "id-2", "id-2"));
  EXPECT_THAT(memberOfEach(reports, "functionName"),
              ElementsAre(kFunctionName, "name-2", "name-2"));
  EXPECT_THAT(memberOfEach(reports, "policyVersion"), Each("v1"));
  EXPECT_THAT(memberOfEach(services.items("file"), "filename"),
              ElementsAre("/tmp/between", "/tmp/during"));
}

struct Window {
  const char* name;
  Json::Value function;
  Json::Value account;
  /// The invocations that report, of six. Two minutes pass before the fourth.
  Strings reporting;
};
void PrintTo(const Window& row, std::ostream* out) { *out << row.name; }

const Window kWindows[] = {
    {"OfTheFunction", reportingAtMost(2, 100), reportingAtMost(1, 1000), {"1", "2", "4", "5"}},
    {"OfTheAccount", {}, reportingAtMost(1, 100), {"1", "4"}},
    {"OfBoth", reportingAtMost(-1, 1000), reportingAtMost(2, 100), {"1", "2"}},
    {"Shut", reportingAtMost(0, 100), {}, {}},
    {"Negative", reportingAtMost(-5, 100), reportingAtMost(1, 100), {"1", "2", "3", "4", "5", "6"}},
};

class ReportingWindow : public FunctionTest, public WithParamInterface<Window> {};

TEST_P(ReportingWindow, LimitsPlainReportsButNotBlocks) {
  services.publishRaw(Policy::ACCOUNT, signedAs("limited", GetParam().account));
  publish(guarding("block") + GetParam().function);
  initialise();
  for (int i = 1; i <= 6; ++i) {
    if (i == 4) aws::LambdaContext::m_reportStartTime -= 120;
    startInvocation(std::to_string(i));
    EXPECT_TRUE(opens("/tmp/data"));
    EXPECT_FALSE(opens("/tmp/secret"));
    endInvocation();
  }
  auto reports = services.reports();
  EXPECT_EQ(countOf(reports, "file", "block"), 6);
  EXPECT_EQ(countOf(reports, "file", "report"), std::ssize(GetParam().reporting));
  std::erase_if(reports, [](const auto& report) { return !report["invocationCounter"].asBool(); });
  EXPECT_EQ(memberOfEach(reports, "requestId"), GetParam().reporting);
}

INSTANTIATE_TEST_SUITE_P(, ReportingWindow, ValuesIn(kWindows), PrintToStringParamName());

TEST_F(Refresh, FetchesNothingThatIsNotDue) {
  start(guarding("block"));
  publish(guarding("alert"), "v2");
  endInvocation();
  expectAProtectedInvocation();
  EXPECT_THAT(services.requests(Service::S3), IsEmpty());
}

TEST_F(Refresh, ChangesThePolicyUnderThreadsThatKeepChecking) {
  // Whichever policy is in force, and also in between, the attack is found and the file allowed.
  const auto forbidding = [](const std::string& path) {
    return section("file", "block", {deny("file", "text", path.c_str())}) + refreshedEvery(0);
  };
  services.publishRaw(Policy::ACCOUNT, signedAs("account", refreshedEvery(0)));
  start(forbidding("/tmp/0"));
  endInvocation();
  const Busy threads(4, [] { EXPECT_TRUE(doesOrdinaryWork() && HasCodeInjection(kAttack)); });
  for (int i = 1; i <= 8; ++i) {
    const std::string path = "/tmp/" + std::to_string(i);
    publish(forbidding(path), path);
    EXPECT_TRUE(opens(path));
    startInvocation();
    endInvocation();
    EXPECT_TRUE(opens("/tmp/" + std::to_string(i - 1)));
    EXPECT_FALSE(opens(path));
    flush();
    EXPECT_EQ(services.reports().back()["policyVersion"], path);
    EXPECT_TRUE(threads.waitForRounds(20));
  }
}

TEST_F(Refresh, AnsweredNotModifiedKeepsTheVersionInTheReports) {
  start(guarding("block") + refreshedEvery(0));
  endInvocation();
  const auto blockOnce = [&] {
    startInvocation();
    EXPECT_FALSE(opens("/tmp/secret"));
    endInvocation();
  };
  blockOnce();
  blockOnce();
  // An engine made again in the process meets the policy's ETag at once.
  TerminateZERIV();
  initialise();
  blockOnce();
  flush();

  Strings statuses;
  for (const auto& request : services.requests(Service::S3)) {
    if (request.target.ends_with(kUuid)) statuses.push_back(std::to_string(request.status));
  }
  // Two initialisations and four invocations, each of which starts a refresh.
  EXPECT_THAT(statuses, ElementsAre("200", "304", "304", "304", "304", "304"));
  const auto reports = services.reports();
  EXPECT_EQ(countOf(reports, "file", "block"), 3);
  EXPECT_THAT(memberOfEach(reports, "policyVersion"), Each("v1"));
}

TEST_F(Refresh, RunsOnceAtATimeAndHoldsUpNothingButBlocks) {
  start(guarding("block") + refreshedEvery(0));
  endInvocation();
  publish(guarding("alert"), "v2");
  services.forget();
  services.inject(Service::S3, {.action = Fault::HANG});
  startInvocation("slow");
  services.waitForRequests(Service::S3, 1);
  startInvocation("meanwhile");
  EXPECT_TRUE(doesOrdinaryWork());

  std::atomic<bool> answered = false;
  std::jthread blocked([&] {
    EXPECT_FALSE(opens("/tmp/secret"));
    answered = true;
    EXPECT_TRUE(receives(kAttack)) << "the block did not wait for the new policy";
  });
  EXPECT_TRUE(output.waitFor(kSecretBlocked));
  EXPECT_FALSE(answered);
  services.clearFaults();
  blocked.join();
  EXPECT_THAT(services.requests(Service::S3), SizeIs(1));
}

TEST_F(Invocations, AreTimedOnRequest) {
  publish(guarding("block"));
  initialise(R"({"QUORVEL_YUX_LOG_LEVEL": "PROFILE"})");
  startInvocation();
  EXPECT_THAT(printed(), AllOf(HasSubstr("QUORVEL_LOG: InitializeZERIV took `"),
                               HasSubstr("QUORVEL_LOG: HandleBeforeStart took `")));
  const auto timed = [this](const std::function<void()>& event) {
    event();
    return linesStarting("QUORVEL_LOG: Handle", printed());
  };
  const auto line = [](const std::string& label) {
    return ElementsAre(
        MatchesRegex("QUORVEL_LOG: " + label + " took `[0-9.e-]+` milliseconds to complete\\."));
  };
  EXPECT_THAT(timed([] { calls("GetObject"); }), line("HandleApiFilter"));
  EXPECT_THAT(timed([] { HasCodeInjection("x"); }), line("HandleIoFilter"));
  EXPECT_THAT(timed([] { requests("GET", "http://a.test/"); }), IsEmpty());
  opens("/tmp/data");
  connectsTo("127.0.0.2");
  endInvocation();
  flush();
  startInvocation();
  endInvocation();
  flush();

  const auto items = services.items("profile");
  ASSERT_THAT(items, SizeIs(2));
  EXPECT_THAT(items[0].getMemberNames(),
              ElementsAre("API", "File", "Host", "IO", "Init", "S3Helper", "Start"));
  EXPECT_GT(items[0]["Init"].asDouble(), 0);
  EXPECT_THAT(items[1].getMemberNames(), ElementsAre("Complete", "Start"));
}

TEST_F(Invocations, PrintOnlyOneLineOfErrorCodesByDefault) {
  start(guarding("block"));
  endInvocation();
  printed();
  services.inject(Service::REPORTING, {.status = 403, .times = 1});
  for (int i = 0; i < 2; ++i) {
    startInvocation();
    EXPECT_TRUE(doesOrdinaryWork());
    endInvocation();
  }
  const std::string text = printed();
  EXPECT_THAT(errorCodes(text), ElementsAre(2700));
  EXPECT_THAT(logLines(text), SizeIs(1));
  EXPECT_THAT(text, Not(HasSubstr("QUORVEL_LOG")));
  EXPECT_THAT(services.items("profile"), IsEmpty());
}

}  // namespace
}  // namespace quorvel::test
