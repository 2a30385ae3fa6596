#include <arpa/inet.h>

#include "Function.h"
#include "policy/engine/Engine.h"

namespace quorvel::test {
namespace {

using policy::EngineRef;
using namespace testing;

using Checks = FunctionTest;
using Chunks = FunctionTest;

int startCall(const char* action = "DeleteBucket") {
  return HandleApiFilterChunksStart("request", "s3", action, "arn");
}

/// The invocations that reports were sent for. An engine that finds no document for its version
/// reports that too, but outside any invocation.
Strings reportedRequests(const Services& services) {
  Strings requests;
  for (const auto& report : services.reports()) {
    if (report["requestId"] != "") requests.push_back(report["requestId"].asString());
  }
  return requests;
}

/// Holds only while nothing is checked: guarding() forbids all of it.
void expectPassValues() {
  EXPECT_TRUE(receives(kAttack));
  EXPECT_TRUE(calls("DeleteBucket"));
  EXPECT_TRUE(requests("POST", "http://a.test/"));
  EXPECT_TRUE(opens("/tmp/secret"));
  EXPECT_TRUE(connectsTo("127.9.0.1"));
  EXPECT_TRUE(HasCodeInjection("harmless"));
  const int id = startCall();
  EXPECT_TRUE(HandleApiFilterChunks(id, "data"));
  EXPECT_TRUE(HandleApiFilterChunksComplete(id));
}

TEST_F(Checks, AllowWhateverComesOutOfOrder) {
  publish(guarding("block"));
  startInvocation();
  HandleBeforeComplete();
  TerminateZERIV();
  expectPassValues();
  EXPECT_EQ(startCall(), -1);

  initialise();
  HandleBeforeComplete();
  expectPassValues();

  startInvocation();
  endInvocation();
  HandleBeforeComplete();
  EXPECT_THAT(services.reports(), SizeIs(1));

  const int open = startCall();
  EXPECT_TRUE(HandleApiFilterChunks(open, "data"));
  TerminateZERIV();
  EXPECT_TRUE(HandleApiFilterChunksComplete(open));
  startInvocation();
  expectPassValues();
  EXPECT_EQ(startCall(), -1);
  EXPECT_THAT(messagesIn(printed()), IsEmpty());
  EXPECT_THAT(services.reports(), SizeIs(1));
}

TEST_F(Checks, RunOnlyForTheLatestVersion) {
  publish(guarding("block"));
  for (const char* version : {"1", "$latest", "$LATEST ", ""}) {
    SCOPED_TRACE(version);
    setEnvironment({{"AWS_LAMBDA_FUNCTION_VERSION", version}});
    EXPECT_FALSE(IsFunctionVersionAllowed());
    initialise();
    EXPECT_FALSE(IsFunctionVersionAllowed());
    expectPassValues();
    EXPECT_EQ(startCall(), -1);
    startInvocation("gated");
    endInvocation();
    TerminateZERIV();
  }
  EXPECT_THAT(reportedRequests(services), IsEmpty());

  unsetenv("AWS_LAMBDA_FUNCTION_VERSION");
  EXPECT_TRUE(IsFunctionVersionAllowed());
  setEnvironment({{"AWS_LAMBDA_FUNCTION_VERSION", "$LATEST"}});
  services.forget();
  start(guarding("block"));
  EXPECT_TRUE(IsFunctionVersionAllowed());
  EXPECT_EQ(startCall(), 0);
  EXPECT_FALSE(receives(kAttack));
  EXPECT_EQ(services.waitForReports(1)[0]["requestId"], "request-1");
}

// The agent's values win over the process environment, for the gate as for the downloads: a gate
// that read another version would let everything through unjudged, or judge what is not checked.
TEST_F(Checks, AreGatedByTheVersionThatThePoliciesAreFetchedFor) {
  publish(guarding("block"));
  const auto fetched = [this] {
    Strings keys;
    for (const auto& request : services.requests(Service::S3)) keys.push_back(request.target);
    services.forget();
    return keys;
  };

  initialise(R"({"AWS_LAMBDA_FUNCTION_VERSION": "7"})");
  startInvocation();
  EXPECT_THAT(fetched(), AllOf(Not(IsEmpty()), Each(Not(HasSubstr("LATEST")))));
  EXPECT_FALSE(IsFunctionVersionAllowed());
  expectPassValues();
  EXPECT_EQ(startCall(), -1);
  endInvocation();
  EXPECT_THAT(messagesIn(printed()), IsEmpty());
  EXPECT_THAT(reportedRequests(services), IsEmpty());
  TerminateZERIV();

  setEnvironment({{"AWS_LAMBDA_FUNCTION_VERSION", "7"}});
  initialise(R"({"AWS_LAMBDA_FUNCTION_VERSION": "$LATEST"})");
  startInvocation();
  EXPECT_THAT(fetched(), Contains(HasSubstr("LATEST")));
  // Whatever the process environment says later: the documents in force are still for it.
  unsetenv("AWS_LAMBDA_FUNCTION_VERSION");
  EXPECT_TRUE(IsFunctionVersionAllowed());
  EXPECT_FALSE(receives(kAttack));
  EXPECT_FALSE(opens("/tmp/secret"));
  EXPECT_FALSE(calls("DeleteBucket"));
  EXPECT_NE(startCall(), -1);
}

TEST_F(Checks, TakeNullForAnEmptyTextAndLeaveErrnoAlone) {
  // So that the statements which show the arguments run too.
  setEnvironment({{"QUORVEL_YUX_LOG_LEVEL", "TRACE"}});
  publish(guarding("block"));
  errno = EDOM;
  InitializeZERIV(nullptr, "{}");
  TerminateZERIV();
  InitializeZERIV(nullptr, nullptr);
  HandleBeforeStart(nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(HandleIoFilter(nullptr, nullptr, nullptr));
  EXPECT_TRUE(HandleIoFilter("input", nullptr, kAttack));
  EXPECT_FALSE(HandleIoFilter("input", kAttack, nullptr));
  EXPECT_FALSE(HasCodeInjection(nullptr));
  EXPECT_TRUE(HandleApiFilter(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(HandleApiFilter("request", nullptr, "s3", "DeleteBucket", nullptr, nullptr));
  EXPECT_TRUE(HandleHTTPFilter(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(HandleHTTPFilter("request", nullptr, "POST", nullptr, nullptr, nullptr));
  const int id = HandleApiFilterChunksStart(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(id, 0);
  EXPECT_TRUE(HandleApiFilterChunks(id, nullptr));
  EXPECT_TRUE(HandleApiFilterChunksComplete(id));
  HandleBeforeComplete();
  TerminateZERIV();
  EXPECT_EQ(errno, EDOM);
}

class Messages : public FunctionTest, public WithParamInterface<std::string> {};

TEST_P(Messages, NameWhatWasDone) {
  const bool blocks = GetParam() == "block";
  const std::string network = "an unauthorized network access to ";
  const struct {
    std::function<bool()> event;
    const char* category;
    std::string what;
  } cases[] = {
      {[] { return receives(kAttack); }, "io", "malicious input"},
      {[] { return calls("DeleteBucket"); }, "api", "an unauthorized access to s3:DeleteBucket"},
      {[] { return opens("/tmp/secret"); }, "file", "an unauthorized access to /tmp/secret"},
      {[] { return opens("/tmp/secret\r\n[x]"); }, "file",
       "an unauthorized access to /tmp/secret[x]"},
      {[] { return requests("POST", "http://a.test/api/?q=/1"); }, "http",
       network + " POST http://a.test/api"},
      {[] { return connectsTo("evil.test"); }, "host", network + "evil.test"},
      {[] { return connectsTo("127.9.0.1"); }, "ip", network + "127.9.0.1"},
      {[] { return connectsTo("good.test"); }, "ip",
       network + (blocks ? "127.9.0.2" : "good.test")},
      {[] { return EngineRef()->beforeCreateProcess("/bin/curl", {"-s"}); }, "process",
       "an unauthorized process call to /bin/curl"},
      {[] { return HandleApiFilterChunks(startCall(), std::string(10'240, 'x').c_str()); }, "api",
       "malicious data"},
      {[] {
         const int id = startCall();
         return HandleApiFilterChunks(id, "x") && HandleApiFilterChunksComplete(id);
       },
       "api", "malicious data"},
  };
  appendToFile("/etc/hosts", "127.0.0.3 evil.test\n127.9.0.2 good.test\n");
  const char* result = GetParam().c_str();
  start(guarding(result) + section("process", result, {deny("curl", "text", "curl")}));
  for (const auto& [event, category, what] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(event(), !blocks);
    EXPECT_THAT(messagesIn(printed()), ElementsAre((blocks ? blockMessage : alertMessage)(what)));
    EXPECT_THAT(services.reports(), SizeIs(1));
    EXPECT_EQ(delivered(category, result), 1);
    services.forget();
  }

  // A URL that no client reads as one server is refused in either mode, and no rule decided it.
  EXPECT_FALSE(requests("POST", "http://[a b"));
  EXPECT_THAT(messagesIn(printed()), ElementsAre(blockMessage(network + " POST http://[a b")));
  EXPECT_THAT(services.reports(), IsEmpty());

  EXPECT_TRUE(doesOrdinaryWork());
  EXPECT_TRUE(HasCodeInjection(kAttack));
  EXPECT_FALSE(HasCodeInjection("harmless"));
  EXPECT_THAT(messagesIn(printed()), IsEmpty());
  EXPECT_THAT(services.reports(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(, Messages, Values("alert", "block"),
                         [](const auto& row) { return row.param; });

TEST(PolicyBucket, IsExemptUnderItsOwnHostNameAlone) {
  const CapturedOutput output;
  const Services services(Services::HTTPS);
  setEnvironment(services.awsEnvironment());
  setEnvironment({{"AWS_EXECUTION_ENV", "AWS_Lambda_python3.8"}});
  services.publishRaw(Policy::FUNCTION,
                      signedAs("v1", section("host", "block", {deny("all", "wildcard", "*")})));
  initialise();
  startInvocation();

  const std::string host = services.requests(Service::S3).at(0).header("Host").value_or("");
  const std::string bucket = "quorvel-yux-" + kAccountId;
  ASSERT_THAT(host, StartsWith(bucket));
  EXPECT_TRUE(connectsTo(host));
  for (const auto& name : {bucket + ".attacker.test", host + ".attacker.test", "x" + host}) {
    appendToFile("/etc/hosts", "127.0.0.3 " + name + '\n');
    EXPECT_FALSE(connectsTo(name)) << name;
  }

  // It excuses only itself: another name that was looked up for its address is still judged.
  const addrinfo hints{.ai_family = AF_INET, .ai_socktype = SOCK_DGRAM};
  addrinfo* found = nullptr;
  ASSERT_EQ(getaddrinfo(host.c_str(), nullptr, &hints, &found), 0);
  char address[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, address,
            sizeof address);
  freeaddrinfo(found);
  appendToFile("/etc/hosts", std::string(address) + " shares.attacker.test\n");
  EXPECT_FALSE(connectsTo("shares.attacker.test"));
  EXPECT_FALSE(connectsTo(host));
  TerminateZERIV();
}

TEST_F(Checks, LetOnlyTheFunctionsPolicyForbidExecutables) {
  const Json::Value forbidding = json(R"({"exec": "block"})");
  const auto changesMode = [](mode_t mode) {
    return hooks::FileCallbacks::chmod("/tmp/tool", mode) == 0;
  };
  writeFile("/tmp/tool", "");
  services.publishRaw(Policy::ACCOUNT, signedAs("account", forbidding));
  start({});
  EXPECT_TRUE(changesMode(0755));
  TerminateZERIV();

  publish(forbidding, "v2");
  initialise();
  EXPECT_TRUE(changesMode(0755));
  startInvocation();
  EXPECT_FALSE(changesMode(0755));
  EXPECT_TRUE(changesMode(0644));
}

TEST_F(Chunks, AreJudgedWheneverEnoughOfOneCallHasGathered) {
  start(guarding("block"));
  // The sizes of the pieces that were judged, and so blocked, since the last time.
  const auto judged = [this] {
    flush();
    std::vector<int> sizes;
    for (const auto& item : services.items("api")) {
      EXPECT_EQ(item["responseSize"], item["dataSize"]);
      sizes.push_back(item["dataSize"].asInt());
    }
    services.forget();
    return sizes;
  };
  const auto pass = [](int id, size_t size) {
    return HandleApiFilterChunks(id, std::string(size, 'x').c_str());
  };

  const int first = startCall();
  const int second = startCall();
  EXPECT_THAT((std::array{first, second}), ElementsAre(0, 1));
  EXPECT_TRUE(pass(first, 4000) && pass(second, 10'239) && pass(first, 4000));
  EXPECT_THAT(judged(), IsEmpty());
  EXPECT_FALSE(pass(first, 4000));
  EXPECT_FALSE(pass(second, 1));
  EXPECT_FALSE(pass(second, 51'200));
  EXPECT_THAT(judged(), ElementsAre(12'000, 10'240, 51'200));

  // A block does not end a call, and an empty rest is not judged.
  EXPECT_TRUE(pass(first, 3000));
  EXPECT_FALSE(HandleApiFilterChunksComplete(first));
  EXPECT_TRUE(HandleApiFilterChunksComplete(second));
  EXPECT_THAT(judged(), ElementsAre(3000));

  for (const int unknown : {first, second, 2, -1, INT_MAX}) {
    EXPECT_TRUE(pass(unknown, 20'000) && pass(unknown, 1));
    EXPECT_TRUE(HandleApiFilterChunksComplete(unknown));
  }
  EXPECT_EQ(startCall(), 2);
  EXPECT_THAT(judged(), IsEmpty());
}

// A delete has no body: its call ends before any piece could be checked.
TEST_F(Chunks, OfACallThatEndsUncheckedAreJudgedOnceWhenItEnds) {
  start(guarding("block"));
  const auto judged = [this] {
    flush();
    Strings items;
    for (const auto& item : services.items("api")) {
      items.push_back(item["type"].asString() + " " + item["action"].asString() + " " +
                      item["dataSize"].asString());
    }
    services.forget();
    return items;
  };

  EXPECT_FALSE(HandleApiFilterChunksComplete(startCall()));
  const int empty = startCall();
  EXPECT_TRUE(HandleApiFilterChunks(empty, "") && HandleApiFilterChunks(empty, nullptr));
  EXPECT_FALSE(HandleApiFilterChunksComplete(empty));
  EXPECT_THAT(judged(), ElementsAre("block DeleteBucket 0", "block DeleteBucket 0"));

  // Once is enough: a call whose pieces were checked is not judged again on an empty rest.
  const int checked = startCall();
  EXPECT_FALSE(HandleApiFilterChunks(checked, std::string(10'240, 'x').c_str()));
  EXPECT_TRUE(HandleApiFilterChunksComplete(checked));
  EXPECT_THAT(judged(), ElementsAre("block DeleteBucket 10240"));

  // An allowed call without data meets its report rule once, and goes ahead.
  const int reading = startCall("GetObject");
  EXPECT_TRUE(HandleApiFilterChunksComplete(reading));
  EXPECT_TRUE(HandleApiFilterChunksComplete(reading));
  endInvocation();
  EXPECT_THAT(judged(), ElementsAre("report GetObject 0"));
  EXPECT_THAT(messagesIn(printed()),
              ElementsAre(blockMessage("malicious data"), blockMessage("malicious data"),
                          blockMessage("malicious data")));
}

}  // namespace
}  // namespace quorvel::test
