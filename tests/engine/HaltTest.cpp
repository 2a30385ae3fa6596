#include <latch>

#include "Function.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using namespace testing;

using Halt = FunctionTest;

const Environment kHalting = {{"QUORVEL_HALT_ON_BLOCK", "tRuE"}};

void offend() {
  // A thread that comes after another one's exit() has stopped the engine is not checked any more.
  if (opens("/tmp/secret") && !logger::EnginePin()) pause();
  logger::LoggerThread::printSync("survived", false);
}

void waitUntilTold() {
  if (!eventually([] { return fs::exists("go"); })) std::abort();
}

/// What a thread of the function may be doing.
const std::map<std::string, void (*)()> kRoles = {
    {"idle", [] {}},
    {"offend", offend},
    {"work",
     [] {
       for (;;) requests("GET", "http://good.test/");
     }},
    {"watch",
     [] {
       if (eventually([] { return !logger::EnginePin(); })) std::cout << "closing" << std::endl;
       pause();
     }},
    {"exit",
     [] {
       waitUntilTold();
       std::exit(0);
     }},
    {"terminate",
     [] {
       waitUntilTold();
       TerminateZERIV();
     }},
};

/// The first role is the initial thread's.
HELPER_PROGRAM(play) {
  initialise();
  startInvocation();
  std::latch start(std::ssize(arguments));
  const auto play = [&](void (*role)()) {
    start.arrive_and_wait();
    role();
  };
  std::vector<std::jthread> threads;
  for (size_t i = 1; i < arguments.size(); ++i) threads.emplace_back(play, kRoles.at(arguments[i]));
  play(kRoles.at(arguments[0]));
}

void expectAHalt(const Outcome& outcome, const Services& services) {
  EXPECT_EQ(outcome.status, 1) << outcome;
  EXPECT_EQ(outcome.err, "");
  EXPECT_THAT(linesOf(outcome.out), AllOf(Contains(kSecretBlocked), Not(Contains("survived"))));
  EXPECT_GE(countOf(services.reports(), "file", "block"), 1);
  EXPECT_FALSE(fs::exists(kQueueFile));
  services.forget();
}

TEST_F(Halt, DeliversTheBlockFirstOnWhicheverThread) {
  const Strings cases[] = {{"offend"},
                           {"idle", "offend"},
                           {"offend", "work", "work"},
                           {"work", "offend", "work"},
                           {"offend", "offend"},
                           {"idle", "offend", "offend", "offend"}};
  publish(guarding("block") + refreshedEvery(0));
  for (const auto& roles : cases) {
    SCOPED_TRACE(PrintToString(roles));
    for (int round = 0; round < 3; ++round) {
      expectAHalt(run(helper("play", roles), kHalting), services);
    }
  }
}

TEST_F(Halt, WinsOverAnOrderlyEndThatBeginsMeanwhile) {
  const Strings cases[] = {{"exit", "offend", "watch"},
                           {"offend", "exit", "watch"},
                           {"terminate", "offend", "watch"},
                           {"offend", "terminate", "watch"}};
  publish(guarding("block"));
  for (const auto& roles : cases) {
    SCOPED_TRACE(PrintToString(roles));
    fs::remove("go");
    services.inject(Service::REPORTING, {.action = Fault::HANG, .times = 1});
    Process function(helper("play", roles), kHalting);
    services.waitForRequests(Service::REPORTING, 1);
    writeFile("go", "");
    EXPECT_TRUE(function.waitFor("closing"));
    services.clearFaults();
    expectAHalt(function.wait(), services);
  }
}

HELPER_PROGRAM(offendBehindAFullQueue) {
  initialise();
  startInvocation();
  // The alert keeps the worker in a post, and the calls fill the queue.
  receives(kAttack);
  for (int i = 0; i < 11; ++i) calls("GetObject");
  const std::jthread offender(offend);
  // These wait for room several times as long as the block's two records would.
  for (int i = 0; i < 8; ++i) calls("GetObject");
  logger::LoggerThread::printSync("waited", false);
}

TEST_F(Halt, WaitsForRoomInAFullQueue) {
  publish(guarding("block") + section("io", "alert", {}));
  services.inject(Service::REPORTING, {.action = Fault::HANG, .times = 1});
  Process function(helper("offendBehindAFullQueue"), kHalting);
  EXPECT_TRUE(function.waitFor("waited"));
  services.clearFaults();
  expectAHalt(function.wait(), services);
}

TEST_F(Halt, PrintsTheReportThatItCannotPost) {
  publish(guarding("block"));
  services.inject(Service::REPORTING, {.action = Fault::HANG});
  const Outcome outcome = run(helper("play", {"idle", "offend"}), kHalting);
  EXPECT_EQ(outcome.status, 1) << outcome;
  EXPECT_THAT(messagesIn(outcome.out), ElementsAre(kSecretBlocked));
  EXPECT_EQ(countOf(printedReports(outcome.out), "file", "block"), 1);
}

TEST_F(Halt, TakesABlockAndTheWordTrue) {
  const std::pair<const char*, const char*> cases[] = {
      {"block", "1"}, {"block", "true "}, {"alert", "true"}};
  for (const auto& [result, setting] : cases) {
    publish(guarding(result));
    const Outcome outcome = run(helper("play", {"offend"}), {{"QUORVEL_HALT_ON_BLOCK", setting}});
    EXPECT_EQ(outcome.status, 0) << outcome;
    EXPECT_THAT(linesOf(outcome.out), Contains("survived"));
    EXPECT_EQ(delivered("file", result), 1);
    services.forget();
  }
}

}  // namespace
}  // namespace quorvel::test
