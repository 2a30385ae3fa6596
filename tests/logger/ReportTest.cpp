#include "Invocation.h"
#include "logger/Profiler.h"
#include "utils/EnvironmentVariablesManipulator.h"

namespace quorvel::test {
namespace {

using namespace logger;
using namespace testing;
using profiler::Profiler;
using Reports = InvocationTest;

constexpr char kTimestamp[] = "20..-..-..T..:..:..Z";

/// One item of each of the nine kinds. They all fit into the queue, so none is dropped.
void sendEveryKind(const std::string& result) {
  std::unique_ptr<BaseReport> items[] = {
      APIReport::create(kInfo, "r1", result, "request", "12345", "s3", "Get", "bucket", 9),
      FileReport::create(kInfo, "", result, "/tmp/\"é\"\n", "w"),
      HostReport::create(kInfo, "r3", result, "example.com", "192.0.2.1", "443"),
      HTTPReport::create(kInfo, "r4", result, "request", "a=1", "GET", "http://h/", "80"),
      IOReport::create(kInfo, result, "sec_event_sqli", "1 or 1", "1&1"),
      IPReport::create(kInfo, "r6", result, "192.0.2.1", "22"),
      ProcessReport::create(kInfo, "r7", result, "id", {"id", "-u"}),
      PolicyReport::create(kInfo, "uuid-1", 404),
      ProfilerReport::create(kInfo, ProfilerReport::Times{{"File", 1.5}}),
  };
  for (auto& item : items) EXPECT_TRUE(send(std::move(item)));
}

/// What sendEveryKind() should come to, by category. The time of an item is "T".
Json::Value everyKind(const std::string& result, Mode mode, const std::string& callStack) {
  Json::Value items = json(R"({
    "api": {"ruleId": "r1", "apiType": "request", "dataSize": 5, "service": "s3", "action": "Get",
            "resource": "bucket", "responseSize": 9},
    "file": {"filename": "/tmp/\"é\"\n", "mode": "w"},
    "host": {"ruleId": "r3", "hostname": "example.com", "ip": "192.0.2.1", "port": "443"},
    "http": {"ruleId": "r4", "httpType": "request", "data": "a=1", "method": "GET",
             "url": "http://h/", "port": "80"},
    "io": {"injType": "sec_event_sqli", "match": "1 or 1", "patternId": "1&1"},
    "ip": {"ruleId": "r6", "ip": "192.0.2.1", "port": "22"},
    "process": {"ruleId": "r7", "processCommand": "id", "processArgs": ["id", "-u"]},
    "init": {"type": "init", "uuid": "uuid-1", "info": 404}})");
  for (auto& item : items) {
    if (!item.isMember("type")) item["type"] = result;
    item["processCallStackInfo"] = callStack;
    if (mode == Mode::DEFAULT) item["count"] = 1;
    if (mode == Mode::DETAIL) item["ts"] = "T";
  }
  items["profile"]["File"] = 1.5;
  return items;
}

/// The whole report that holds those `categories` of `items`.
Json::Value reportOf(const Json::Value& items, const Strings& categories, bool isInvocation) {
  Json::Value report = json(R"({"functionId": "id-1", "functionName": "checkout",
    "sourceIp": "203.0.113.9", "requestId": "request-1", "transmitTs": "T", "yuxVersion": "1.5.36",
    "reportVersion": "2.0", "policyVersion": "v7"})");
  if (isInvocation) report["invocationCounter"] = true;
  for (const auto& category : categories) report[category].append(items[category]);
  return report;
}

void maskTimes(Json::Value& value) {
  for (auto member = value.begin(); member != value.end(); ++member) {
    if (member.name() == "ts" || member.name() == "transmitTs") {
      EXPECT_THAT(member->asString(), MatchesRegex(kTimestamp));
      *member = "T";
    }
    maskTimes(*member);
  }
}

std::vector<Json::Value> withoutTimes(std::vector<Json::Value> reports) {
  for (auto& report : reports) maskTimes(report);
  return reports;
}

HELPER_PROGRAM(childSendingEveryKind) {
  FakeEngine engine({.isMainProcess = false});
  engine.mode = static_cast<Mode>(std::stoi(arguments[1]));
  utils::EnvironmentVariablesManipulator::updateProcessesCallStack("main:1;child:2");
  sendEveryKind(arguments[0]);
}

TEST_F(Reports, CarryEveryKindOfItemFromEitherProcessInEveryMode) {
  const Strings ruleKinds = {"api", "file", "host", "http", "io", "ip", "process"};
  utils::EnvironmentVariablesManipulator::updateProcessesCallStack("main:1");
  for (const bool fromChild : {false, true}) {
    for (const Mode mode : {Mode::DEFAULT, Mode::DETAIL, Mode::INLINE}) {
      for (const std::string result : {"report", "alert", "block"}) {
        const std::string modeNumber = std::to_string(static_cast<int>(mode));
        SCOPED_TRACE(result + ", mode " + modeNumber + (fromChild ? ", child" : ", main"));
        services.forget();
        engine->mode = mode;
        startInvocation();
        if (fromChild) {
          ASSERT_EQ(run(helper("childSendingEveryKind", {result, modeNumber})).status, 0);
        } else {
          sendEveryKind(result);
        }
        endInvocation();

        const auto items = everyKind(result, mode, fromChild ? "main:1;child:2" : "main:1");
        const bool merged = result == "report" && mode != Mode::INLINE;
        std::vector<Json::Value> expected;
        for (const auto& kind : merged ? Strings{} : ruleKinds) {
          expected.push_back(reportOf(items, {kind}, false));
        }
        expected.push_back(reportOf(items, {"init"}, false));
        expected.push_back(reportOf(items, {"profile"}, false));
        expected.insert(mode == Mode::INLINE ? expected.begin() : expected.end(),
                        reportOf(items, merged ? ruleKinds : Strings{}, true));
        EXPECT_THAT(withoutTimes(services.reports()), ElementsAreArray(expected));
      }
    }
  }
  for (const auto& request : services.requests(Service::REPORTING)) {
    EXPECT_EQ(request.body, toText(json(request.body))) << "not compact";
  }
}

TEST_F(Reports, MergeItemsThatAreTheSameFact) {
  const auto& i = kInfo;
  const std::string r = "report";
  // In each group the second item is the same fact as the first, and the rest are not.
  std::unique_ptr<BaseReport> items[] = {
      APIReport::create(i, "a", r, "request", "data", "s3", "Get", "b", 1),
      APIReport::create(i, "b", r, "request", "other data", "s3", "Get", "b", 1),
      APIReport::create(i, "a", r, "request", "data", "s3", "Get", "b", 2),
      FileReport::create(i, "a", r, "/tmp/a", "r"),
      FileReport::create(i, "b", r, "/tmp/a", "r"),
      FileReport::create(i, "a", r, "/tmp/a", "w"),
      HostReport::create(i, "a", r, "a.test", "192.0.2.1", "80"),
      HostReport::create(i, "b", r, "a.test", "192.0.2.2", "81"),
      HostReport::create(i, "a", r, "b.test", "192.0.2.1", "80"),
      HTTPReport::create(i, "a", r, "request", "x", "GET", "/", "80"),
      HTTPReport::create(i, "b", r, "request", "x", "GET", "/", "80"),
      HTTPReport::create(i, "a", r, "request", "y", "GET", "/", "80"),
      IPReport::create(i, "a", r, "192.0.2.1", "80"),
      IPReport::create(i, "b", r, "192.0.2.1", "80"),
      IPReport::create(i, "a", r, "192.0.2.1", "81"),
      ProcessReport::create(i, "a", r, "ls", {}),
      ProcessReport::create(i, "b", r, "ls", {"-l"}),
      ProcessReport::create(i, "a", r, "id", {}),
      IOReport::create(i, r, "sec_event_xss", "first", ""),
      IOReport::create(i, r, "sec_event_lfi", "second", "f"),
  };
  for (auto& item : items) {
    send(std::move(item));
    engine->flush();
  }
  endInvocation();

  const auto counted = [](int count) {
    return Truly(
        [=](const Json::Value& item) { return item["count"] == count && item["ruleId"] != "b"; });
  };
  for (const char* category : {"api", "file", "host", "http", "ip", "process"}) {
    EXPECT_THAT(services.items(category), ElementsAre(counted(2), counted(1))) << category;
  }
  EXPECT_THAT(services.items("io"), ElementsAre(counted(2)));
  EXPECT_EQ(services.items("io").at(0)["match"], "first");
  EXPECT_EQ(services.items("process").at(0)["processArgs"], json("[]"));
}

HELPER_PROGRAM(childOpeningAFile) {
  const FakeEngine engine({.isMainProcess = false});
  sendFile("report", "/tmp/a");
}

TEST_F(Reports, MergeAcrossProcessesButNotInDetailModeNorAcrossInvocations) {
  for (const Mode mode : {Mode::DEFAULT, Mode::DEFAULT, Mode::DETAIL}) {
    engine->mode = mode;
    sendFile("report", "/tmp/a");
    ASSERT_EQ(run(helper("childOpeningAFile")).status, 0);
    endInvocation();
  }
  const auto reports = services.reports();
  ASSERT_THAT(reports, SizeIs(3));
  EXPECT_EQ(reports[0]["file"].size(), 1);
  EXPECT_EQ(reports[0]["file"][0]["count"], 2);
  EXPECT_EQ(reports[1]["file"][0]["count"], 2);
  EXPECT_EQ(reports[2]["file"].size(), 2);
}

TEST_F(Reports, OfAnEmptyInvocationAreSentOnlyWhenThePolicyAsks) {
  engine->reportsEmptyInvocations = false;
  for (const Mode mode : {Mode::DEFAULT, Mode::INLINE}) {
    engine->mode = mode;
    startInvocation();
    endInvocation();
  }
  EXPECT_THAT(services.reports(), IsEmpty());
}

TEST_F(Reports, OutsideTheWindowAreOnlyAlertsAndBlocks) {
  sendFile("report", "/tmp/merged-while-open");
  engine->flush();
  engine->windowIsOpen = false;
  startInvocation();
  EXPECT_FALSE(sendFile("report", "/tmp/plain"));
  EXPECT_TRUE(sendFile("alert", "/tmp/alarming"));
  endInvocation();
  ASSERT_THAT(services.reports(), SizeIs(1));
  EXPECT_EQ(services.items("file").at(0)["filename"], "/tmp/alarming");
}

TEST_F(Reports, ThatCannotBePostedArePrintedOnce) {
  const std::optional<Fault> faults[] = {Fault{.status = 403}, Fault{.status = 500},
                                         Fault{.action = Fault::RESET},
                                         Fault{.action = Fault::HANG, .times = 1}, std::nullopt};
  for (const auto& fault : faults) {
    SCOPED_TRACE(&fault - faults);
    services.forget();
    fault ? services.inject(Service::REPORTING, *fault) : services.stop();
    sendFile("block", "/tmp/a");
    engine->flush();
    const auto printed = printedReports(output.take());
    ASSERT_THAT(printed, SizeIs(1));
    EXPECT_EQ(printed[0]["file"][0]["filename"], "/tmp/a");
    EXPECT_THAT(services.requests(Service::REPORTING), SizeIs(fault ? 1 : 0));
    services.clearFaults();
  }
}

HELPER_PROGRAM(childSendingLongItems) {
  const FakeEngine engine({.isMainProcess = false});
  const auto sendProcess = [](const Strings& args) {
    send(ProcessReport::create(kInfo, "rule", "block", "curl", args));
  };
  std::string accents;
  for (int i = 0; i < 9000; ++i) accents += "é";
  sendProcess({"curl", std::string(100'000, 'x'), "--last"});
  sendProcess({"curl", std::string(9000, '\x01'), accents});
  sendProcess(Strings(20'000, "ab"));
  send(HTTPReport::create(kInfo, "rule", "block", "request", std::string(9000, 'd'), "POST",
                          std::string(9000, 'u'), "80"));
}

TEST_F(Reports, KeepTheOversizedItemsOfAChild) {
  ASSERT_EQ(run(helper("childSendingLongItems")).status, 0);
  engine->flush();

  const auto processes = services.items("process");
  ASSERT_THAT(processes, SizeIs(3));
  for (const auto& item : processes) {
    EXPECT_EQ(item["processCommand"], "curl");
    EXPECT_EQ(item["type"], "block");
    EXPECT_EQ(item["ruleId"], "rule");
  }
  const auto& longArgument = processes[0]["processArgs"];
  EXPECT_THAT(longArgument[1].asString(), AllOf(SizeIs(Gt(7000)), EndsWith("xxx...")));
  EXPECT_EQ(longArgument[2], "--last");
  EXPECT_THAT(processes[1]["processArgs"][2].asString(), EndsWith("é..."));
  const auto& manyArguments = processes[2]["processArgs"];
  EXPECT_EQ(manyArguments[0], "ab");
  EXPECT_THAT(manyArguments[manyArguments.size() - 1].asString(), EndsWith("..."));

  const auto request = services.items("http").at(0);
  EXPECT_THAT(request["data"].asString(), EndsWith("ddd..."));
  EXPECT_THAT(request["url"].asString(), EndsWith("uuu..."));
  EXPECT_EQ(request["method"], "POST");
}

TEST_F(Reports, KeepTheOversizedItemsOfTheMainProcessWhole) {
  const std::string name(100'000, 'x');
  sendFile("block", name);
  engine->flush();
  EXPECT_TRUE(services.items("file").at(0)["filename"] == name);
}

class Profiling : public InvocationTest {
 protected:
  void useLevel(const char* word) {
    setenv(Log::m_logLevelEnvVariable, word, 1);
    setLogLevel(Log::getDefaultLogLevel());
  }
  void complete() {
    Profiler::onComplete(kInfo, engine->mode);
    engine->flush();
  }
};

TEST_F(Profiling, PrintsEachScopeAndReportsTheTotalsOnce) {
  useLevel("PROFILE");
  Profiler("Host", "socket").done();
  { const Profiler scope("Host", "connect"); }
  { const Profiler scope("", "unnamed"); }
  complete();
  complete();

  const auto lineOf = [](const std::string& label) {
    return MatchesRegex("QUORVEL_LOG: " + label + " took `[0-9.e-]+` milliseconds to complete[.]");
  };
  const Strings lines = linesOf(output.text());
  ASSERT_THAT(lines, ElementsAre(lineOf("socket"), lineOf("connect"), lineOf("unnamed")));
  const auto duration = [&](size_t i) {
    return std::stod(lines[i].substr(lines[i].find('`') + 1));
  };
  const auto items = services.items("profile");
  ASSERT_THAT(items, SizeIs(1));
  EXPECT_THAT(items[0].getMemberNames(), ElementsAre("Host"));
  const double total = duration(0) + duration(1);
  EXPECT_NEAR(items[0]["Host"].asDouble(), total, total * 1e-5);
}

TEST_F(Profiling, IsOffFromInfoUpwards) {
  useLevel("INFO");
  Profiler("Host", "socket").done();
  useLevel("PROFILE");
  complete();
  EXPECT_EQ(output.text(), "");
  EXPECT_THAT(services.reports(), IsEmpty());
}

}  // namespace
}  // namespace quorvel::test
