#include "Function.h"

#if defined(__SANITIZE_THREAD__)
// For all of the engine's tests: the worker asks whether a number still holds its queue while
// libcurl and the engine close their own files, and closes its queues with mq_close(), which the
// checker does not see; it then takes the next file under that number for the queue.
extern "C" [[gnu::visibility("default")]] const char* __tsan_default_suppressions() {
  return "race:quorvel::utils::identityOf\n";
}
#endif

namespace quorvel::test {
namespace {

using namespace testing;

using Load = FunctionTest;

constexpr int kThreads = 8;
constexpr int kEvents = 100'000;
constexpr int kEventsOfAChild = 10;

HELPER_PROGRAM(report) {
  initialise();
  for (int i = 0; i < kEventsOfAChild; ++i) EXPECT_TRUE(opens("/tmp/child"));
}

TEST_F(Load, LosesNoEventAndCountsNoneTwice) {
  const Json::Value policy = guarding("block") + refreshedEvery(0);
  const std::string versions[] = {signedAs("even", policy), signedAs("odd", policy)};
  start(policy);

  int raised = kEvents;
  {
    std::atomic<int> running = kThreads;
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEvents / kThreads; ++i) {
          EXPECT_TRUE(i % 2 ? calls("GetObject") : opens("/tmp/" + std::to_string(i % 100)));
        }
        --running;
      });
    }
    for (int round = 0; running > 0 || round < 2; ++round) {
      services.publishRaw(Policy::FUNCTION, versions[round % 2]);
      startInvocation(std::to_string(round));
      const Outcome child = run(helper("report"), {{"LD_PRELOAD", ""}});
      EXPECT_EQ(child.status, 0) << child;
      raised += kEventsOfAChild;
      HandleBeforeComplete();
    }
  }
  startInvocation("last");
  endInvocation();

  const int refused = refusedRecords(printed());
  const int arrived = delivered("file", "report") + delivered("api", "report");
  // Exact, unless records were refused. A child does not say when its own are.
  EXPECT_THAT(raised - arrived, AllOf(Ge(0), Le(2 * refused)));
  EXPECT_LT(refused, kEvents / 200);
  std::cerr << raised << " raised, " << arrived << " arrived, " << refused << " refused\n";

  std::set<std::string> versionsSeen;
  for (const auto& report : services.reports()) {
    versionsSeen.insert(report["policyVersion"].asString());
  }
  EXPECT_THAT(versionsSeen, IsSupersetOf({"even", "odd"}));
}

}  // namespace
}  // namespace quorvel::test
