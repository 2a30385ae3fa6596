#include <dlfcn.h>
#include <fcntl.h>
#include <mqueue.h>

#include <atomic>
#include <csignal>

#include "Function.h"
#include "log/Log.h"
#include "policy/engine/Engine.h"

namespace quorvel::test {
namespace {

/// Runs once, as soon as MAIN_PROCESS_PID has next been set: the first moment at which a thread of
/// the function could start a child that counts itself as one of ours.
constinit std::atomic<void (*)()> g_onMainProcessPid = nullptr;

}  // namespace
}  // namespace quorvel::test

// Takes the place of the C library's for all of this executable, and passes every call on.
extern "C" int setenv(const char* name, const char* value, int overwrite) {
  using Setenv = int (*)(const char*, const char*, int);
  static const auto real = reinterpret_cast<Setenv>(dlsym(RTLD_NEXT, "setenv"));
  const int result = real(name, value, overwrite);
  if (name && std::string_view(name) == "MAIN_PROCESS_PID") {
    if (const auto then = quorvel::test::g_onMainProcessPid.exchange(nullptr)) then();
  }
  return result;
}

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using policy::EngineRef;
using namespace testing;

using Lifecycle = FunctionTest;

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "(unset)";
}

TEST_F(Lifecycle, MarksTheEnvironmentForChildren) {
  const std::string directory = kScratchDir;
  const struct {
    std::string argument;
    const char* preloadBefore;
    std::string preloadAfter;
  } cases[] = {
      {kLibrary, nullptr, kLibrary},
      {directory, "a.so", "a.so " + kLibrary},
      {directory, "/srv/scratch/libosyux.so a.so", kLibrary + " a.so"},
  };
  for (const auto& row : cases) {
    if (row.preloadBefore) setEnvironment({{"LD_PRELOAD", row.preloadBefore}});
    InitializeZERIV(row.argument.c_str(), "");
    EXPECT_EQ(variable("LD_PRELOAD"), row.preloadAfter);
    EXPECT_EQ(variable("MAIN_PROCESS_PID"), std::to_string(getpid()));
    EXPECT_EQ(variable("PROCESSES_CALL_STACK"), "main:" + std::to_string(getpid()));
    EXPECT_EQ(EngineRef()->reportEndpoint(), services.reportEndpoint());
    EXPECT_EQ(EngineRef()->getLibraryLocation("/bin/ls"), kLibrary);
    TerminateZERIV();
  }

  // As a child, which patches nothing: the slots of a Node.js function are in the executable.
  setEnvironment({{"MAIN_PROCESS_PID", "1"}});
  initialise(R"({"AWS_EXECUTION_ENV": "AWS_Lambda_nodejs12.x"})");
  EXPECT_EQ(EngineRef()->getLibraryLocation("/usr/bin/python3"), kLibrary + ".ssl1.0.so");
  EXPECT_EQ(EngineRef()->getLibraryLocation("/var/lang/bin/node"), kLibrary);
}

TEST_F(Lifecycle, OnlyWarnsOfASecondStartOrStop) {
  publish(guarding("block"));
  initialise(R"({"QUORVEL_YUX_LOG_LEVEL": "WARNING"})");
  printed();
  services.forget();
  InitializeZERIV("/elsewhere", R"({"QUORVEL_HALT_ON_BLOCK": "true"})");
  EXPECT_THAT(logCodes(printed()), ElementsAre(0));
  EXPECT_THAT(services.requests(Service::S3), IsEmpty());
  startInvocation();
  EXPECT_FALSE(opens("/tmp/secret"));

  // Without an engine, the warning has to wait for the next one.
  TerminateZERIV();
  TerminateZERIV();
  initialise();
  EXPECT_THAT(logCodes(printed()), Contains(2).Times(1));
}

TEST_F(Lifecycle, PrintsWhatWasLoggedWhileTheEngineWasBeingBuilt) {
  fs::remove(kScratchDir / "nimbrovale-yux-config.json");
  initialise(R"({"QUORVEL_YUX_LOG_LEVEL": "DEBUG"})");
  Codes codes = logCodes(printed());
  std::erase_if(codes, [](unsigned code) {
    return code != 3500 && code != 4400 && code != 780 && code != 724 && code != 600;
  });
  // The transport, the configuration, the engine's constructor; then the published engine.
  EXPECT_THAT(codes, ElementsAre(3500, 4400, 780, 724, 600));
}

HELPER_PROGRAM(earlyChild) {
  initialise();
  logger::Log::printAsync("from a child that started early");
  TerminateZERIV();
}

TEST_F(Lifecycle, TellsChildrenOfTheMainProcessOnlyOnceTheQueueIsThere) {
  // Left with other sizes, so that the engine makes it again.
  mq_attr left{.mq_maxmsg = 3, .mq_msgsize = 8096};
  ASSERT_EQ(mq_close(mq_open("/yux_reports_queue", O_RDWR | O_CREAT, 0660, &left)), 0);
  static std::optional<Outcome> child;
  g_onMainProcessPid = [] { child = run(helper("earlyChild"), {{"LD_PRELOAD", ""}}); };
  initialise();
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->status, 0) << *child;
  EXPECT_THAT(linesOf(printed()), Contains("from a child that started early"));
  EXPECT_EQ(variable("MAIN_PROCESS_PID"), std::to_string(getpid()));
}

HELPER_PROGRAM(startAndStop) {
  initialise();
  TerminateZERIV();
}

TEST_F(Lifecycle, ReportsAtStartUpOnlyAFunctionPolicyThatDoesNotExist) {
  const struct {
    const char* situation;
    std::function<void()> prepare;
    size_t reports;
  } cases[] = {
      {"found", [this] { publish({}); }, 0},
      {"failed", [this] { services.inject(Service::S3, {.status = 500, .path = "checkout"}); }, 0},
      {"absent", [this] { services.withdraw(Policy::FUNCTION); }, 1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.situation);
    services.clearFaults();
    services.forget();
    row.prepare();
    initialise();
    flush();
    EXPECT_THAT(services.items("init"), SizeIs(row.reports));
    TerminateZERIV();
  }
  const Json::Value item = services.items("init").at(0);
  EXPECT_EQ(item["info"], 404);
  EXPECT_EQ(item["uuid"], kUuid);

  // Neither the invocations nor the children of such a function say it again.
  initialise();
  startInvocation();
  const Outcome child = run(helper("startAndStop"), {{"LD_PRELOAD", ""}});
  EXPECT_EQ(child.status, 0) << child;
  endInvocation();
  startInvocation();
  endInvocation();
  EXPECT_THAT(services.items("init"), SizeIs(2));
}

HELPER_PROGRAM(child) {
  initialise();
  EXPECT_FALSE(opens("/tmp/secret"));
  EXPECT_TRUE(opens("/tmp/data"));
  startInvocation("not the child's to start");
  HandleBeforeComplete();
  TerminateZERIV();
}

TEST_F(Lifecycle, OfAChildLeansOnTheMainProcess) {
  start(guarding("block") + refreshedEvery(0));
  endInvocation();
  services.forget();
  const Outcome outcome = run(helper("child"), {{"LD_PRELOAD", ""}});
  EXPECT_EQ(outcome.status, 0) << outcome;
  EXPECT_EQ(outcome.out, "");
  EXPECT_THAT(messagesIn(printed()), ElementsAre(kSecretBlocked));
  EXPECT_THAT(services.requests(Service::S3), IsEmpty());
  EXPECT_TRUE(fs::exists(kQueueFile));

  startInvocation();
  EXPECT_TRUE(opens("/tmp/data"));
  endInvocation();
  EXPECT_EQ(delivered("file", "block"), 1);
  EXPECT_EQ(services.reports().back()["file"][0]["count"], 2);
}

/// The same under either source of policies.
class Downloads : public FunctionTest, public WithParamInterface<Service> {
 protected:
  Downloads() {
    if (GetParam() == Service::S3) return;
    setEnvironment(Services::azureEnvironment());
    services.writeConfiguration(kScratchDir, Services::FROM_POLICY_SERVICE);
  }
};

INSTANTIATE_TEST_SUITE_P(, Downloads, Values(Service::S3, Service::SIGNED_URL),
                         [](const auto& row) { return row.index == 0 ? "S3" : "PolicyService"; });

TEST_P(Downloads, GoOnInAnEngineThatIsCreatedAgain) {
  start(guarding("alert"));
  EXPECT_TRUE(opens("/tmp/secret"));
  publish(guarding("block"), "v2");
  // The second time round the service answers that nothing has changed.
  for (int round = 0; round < 2; ++round) {
    TerminateZERIV();
    EXPECT_FALSE(fs::exists(kQueueFile));
    services.forget();
    initialise();
    EXPECT_THAT(services.requests(GetParam()), Not(IsEmpty()));
    expectAProtectedInvocation();
  }
}

TEST_P(Downloads, OfGarbageLeaveTheLastGoodPolicyInForce) {
  const Fault faults[] = {{.action = Fault::GARBAGE},
                          {.action = Fault::RESET},
                          {.body = "\x01{[garbage"},
                          {.body = R"({"payload": "e30", "signature": "AAAA"})"},
                          {.status = 500}};
  start(guarding("block") + refreshedEvery(0));
  endInvocation();
  for (const Fault& fault : faults) {
    services.clearFaults();
    services.inject(GetParam(), fault);
    // The second runs under whatever the first one's refresh left.
    expectAProtectedInvocation();
    expectAProtectedInvocation();
    EXPECT_THAT(services.requests(GetParam()), Not(IsEmpty()));
  }
  services.clearFaults();
  publish(guarding("alert"), "v2");
  startInvocation();
  endInvocation();
  EXPECT_TRUE(opens("/tmp/secret"));
}

TEST_P(Downloads, ThatFailLeaveTheBuiltInPolicies) {
  setEnvironment({{"QUORVEL_DEFAULT_MODE", "block"}});
  publish(guarding("alert"));
  const auto expectBuiltInPolicies = [this] {
    initialise();
    startInvocation();
    EXPECT_TRUE(opens("/tmp/secret"));
    EXPECT_FALSE(receives(kAttack));
    TerminateZERIV();
    EXPECT_THAT(messagesIn(output.text()), Contains(blockMessage("malicious input")));
  };
  for (const auto action : {Fault::GARBAGE, Fault::HANG}) {
    services.clearFaults();
    services.inject(Service::S3, {.action = action});
    services.inject(Service::POLICY_URLS, {.action = action});
    expectBuiltInPolicies();
  }
  EXPECT_EQ(delivered("io", "block"), 2);

  services.stop();
  expectBuiltInPolicies();
  EXPECT_EQ(countOf(printedReports(output.text()), "io", "block"), 1);
  EXPECT_THAT(messagesIn(output.text()), SizeIs(3));
}

TEST_P(Downloads, AndPostsLeaveNoSecretInTheLog) {
  Json::Value seed = json(R"({"QUORVEL_YUX_LOG_LEVEL": "TRACE", "DATABASE_PASSWORD": "hunter2"})");
  Strings secrets = {"hunter2"};
  for (const char* name : {"AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"}) {
    seed[name] = secrets.emplace_back(variable(name));
  }
  publish(guarding("block") + refreshedEvery(0));
  initialise(toText(seed).c_str());
  startInvocation();
  EXPECT_TRUE(doesOrdinaryWork());
  EXPECT_FALSE(receives(kAttack));
  endInvocation();
  services.stop();
  startInvocation();
  TerminateZERIV();

  for (const auto service : {GetParam(), Service::POLICY_URLS, Service::REPORTING}) {
    for (const auto& request : services.requests(service)) {
      // A signature or a token is the last word of either.
      const std::string proof = request.header("Authorization").value_or(request.target);
      secrets.push_back(proof.substr(proof.find_last_of(" =") + 1));
    }
  }
  EXPECT_THAT(secrets, SizeIs(Gt(5)));
  const std::string log = output.text();
  EXPECT_THAT(logTexts(log, 600), ElementsAre("lib: " + kLibrary));
  for (const auto& secret : secrets) EXPECT_EQ(log.find(secret), log.npos) << secret;
}

TEST_F(Lifecycle, EndsAndBeginsAgainUnderThreadsThatKeepChecking) {
  publish(guarding("block") + refreshedEvery(0));
  {
    const Busy threads(6, [] { EXPECT_TRUE(doesOrdinaryWork()); });
    const Busy agent(1, [] {
      startInvocation();
      HandleBeforeComplete();
      std::this_thread::yield();
    });
    for (int round = 0; round < 10; ++round) {
      initialise();
      startInvocation();
      EXPECT_FALSE(opens("/tmp/secret"));
      EXPECT_TRUE(threads.waitForRounds(20));
      const std::jthread alsoEnding(TerminateZERIV);
      TerminateZERIV();
      EXPECT_TRUE(opens("/tmp/secret"));
      EXPECT_FALSE(fs::exists(kQueueFile));
    }
  }
  initialise();
  expectAProtectedInvocation();
}

HELPER_PROGRAM(exitUnderLoad) {
  initialise();
  startInvocation();
  // exit() does not unwind, so these threads are never stopped.
  const Busy threads(6, doesOrdinaryWork);
  const bool ran = threads.waitForRounds(50);
  startInvocation("with a refresh under way");
  opens("/tmp/secret");
  startInvocation("and another");
  std::exit(ran ? 7 : 8);
}

TEST_F(Lifecycle, EndsWithTheProcessUnderThreadsThatKeepChecking) {
  publish(guarding("block") + refreshedEvery(0));
  for (int round = 1; round <= 5; ++round) {
    const Outcome outcome = run(helper("exitUnderLoad"));
    EXPECT_EQ(outcome.status, 7) << outcome;
    EXPECT_EQ(outcome.err, "");
    EXPECT_FALSE(fs::exists(kQueueFile));
    EXPECT_THAT(delivered("file", "block"), AllOf(Le(1), Ge(1 - refusedRecords(outcome.out))));
    services.forget();
  }
}

HELPER_PROGRAM(crash) {
  std::signal(SIGSEGV, SIG_DFL);
  initialise();
  startInvocation();
#ifdef __SANITIZE_THREAD__
  // ThreadSanitizer objects to any handler that allocates, as this one has to.
  if (const auto handler = std::signal(SIGSEGV, SIG_DFL); handler != SIG_DFL) handler(SIGSEGV);
#endif
  std::raise(SIGSEGV);
}

TEST_F(Lifecycle, EndsWithABacktraceOnRequest) {
  for (const char* setting : {"1", "01"}) {
    const Outcome outcome = run(helper("crash"), {{"SET_SIGSEGV_HANDLER", setting}});
    EXPECT_EQ(outcome.status, 1) << outcome;
    const Strings addresses = linesStarting("address-", outcome.out);
    ASSERT_THAT(addresses, SizeIs(Gt(2)));
    EXPECT_THAT(addresses[2], MatchesRegex("address-2 0x[0-9a-f]+"));
    EXPECT_THAT(linesStarting("function-", outcome.out), SizeIs(addresses.size()));
    EXPECT_LT(outcome.out.rfind("function-"), outcome.out.find("address-"));
  }
  EXPECT_EQ(run(helper("crash")).status, 128 + SIGSEGV);
  for (const char* setting : {"0", "yes"}) {
    EXPECT_EQ(run(helper("crash"), {{"SET_SIGSEGV_HANDLER", setting}}).status, 128 + SIGSEGV);
  }
}

}  // namespace
}  // namespace quorvel::test
