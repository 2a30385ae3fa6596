#include <gmock/gmock.h>

#include <thread>

#include "support/FakeEngine.h"
#include "support/Process.h"
#include "utils/Configurations.h"
#include "utils/EnvironmentCache.h"
#include "utils/ExecutionEnv.h"

namespace quorvel::test {
namespace {

using utils::EnvironmentCache;
using namespace testing;

TEST(EnvironmentCache, PrefersTheStringsOfTheAgent) {
  setEnvironment({{"BOTH", "environment"}, {"EMPTY", "x"}, {"NUMBER", "seven"}, {"LATE", "first"}});
  EnvironmentCache::init(R"({"BOTH": "agent", "EMPTY": "", "NUMBER": 7})");
  EXPECT_EQ(EnvironmentCache::getEnv("BOTH", false), "agent");
  EXPECT_EQ(EnvironmentCache::getEnv("EMPTY", false), "");
  EXPECT_EQ(EnvironmentCache::getEnv("NUMBER", false), "seven");
  EXPECT_EQ(EnvironmentCache::getEnv("NOWHERE", false), "");

  EXPECT_EQ(EnvironmentCache::getEnv("LATE", false), "first");
  setenv("LATE", "second", 1);
  EXPECT_EQ(EnvironmentCache::getEnv("LATE", false), "first");
}

TEST(EnvironmentCache, FollowsTheEnvironmentOnARefresh) {
  EnvironmentCache::init(R"({"TOKEN": "old"})");
  setenv("TOKEN", "new", 1);
  EXPECT_EQ(EnvironmentCache::getEnv("TOKEN", true), "new");
  unsetenv("TOKEN");
  EXPECT_EQ(EnvironmentCache::getEnv("TOKEN", false), "new");
  EXPECT_EQ(EnvironmentCache::getEnv("TOKEN", true), "");
  EXPECT_EQ(EnvironmentCache::getEnv("TOKEN", false), "");
}

TEST(EnvironmentCache, StaysOffWithoutAnObject) {
  for (const std::string seed : {"", "[]", "5", "null", "{broken"}) {
    const auto log = logOf(Level::ERROR, [&] { EnvironmentCache::init(seed); });
    EXPECT_EQ(errorCodes(log), seed.empty() ? Codes{} : Codes{3000}) << seed;
    setenv("NAME", seed.c_str(), 1);
    EXPECT_EQ(EnvironmentCache::getEnv("NAME", false), seed);
  }
}

TEST(EnvironmentCache, NeverLogsACredential) {
  const auto log = logOf(Level::TRACE, [] {
    for (const char* seed : {"", R"({"AWS_SESSION_TOKEN": "hunter2"})"}) {
      EnvironmentCache::init(seed);
      for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"}) {
        EnvironmentCache::setEnv(name, "hunter2", 1, false);
        EXPECT_EQ(EnvironmentCache::getEnv(name, false), "hunter2");
        EXPECT_EQ(EnvironmentCache::getEnv(name, true), "hunter2");
      }
    }
  });
  EXPECT_THAT(logCodes(log), IsSupersetOf({5002, 5005, 5007, 5008, 5009}));
  EXPECT_THAT(log, Not(HasSubstr("hunter2")));
}

TEST(EnvironmentCache, ServesThreadsAndTheCopiesForkedAmongThem) {
  setenv("NAME", "value", 1);
  EnvironmentCache::init("{}");
  const std::jthread refresher([](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      EnvironmentCache::remove("NAME");
      EnvironmentCache::getEnv("NAME", true);
    }
  });
  for (int i = 0; i < 10'000; ++i) ASSERT_EQ(EnvironmentCache::getEnv("NAME", false), "value");
  // Does not allocate: the sanitizers' own allocators may be locked in such a copy.
  const auto takeTheLock = [&] { EnvironmentCache::remove("NONE"); };
  for (int i = 0; i < 30; ++i) ASSERT_EQ(runForked(takeTheLock), 0);
}

TEST(Configurations, TakeTheEndpointsThatAreStrings) {
  const struct {
    const char* file;
    const char* report;
    const char* policy;
  } cases[] = {
      {nullptr, "", ""},
      {"", "", ""},
      {"{broken", "", ""},
      {R"(["NIMBROVALE_YUX_REPORT_ENDPOINT"])", "", ""},
      {R"({"NIMBROVALE_YUX_REPORT_ENDPOINT": "r", "NIMBROVALE_YUX_POLICY_ENDPOINT": "p"})", "r",
       "p"},
      {R"({"NIMBROVALE_YUX_REPORT_ENDPOINT": 5, "NIMBROVALE_YUX_POLICY_ENDPOINT": "p"})", "", "p"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(&row - cases);
    if (row.file) writeFile("lib/nimbrovale-yux-config.json", row.file);
    const auto configuration = utils::Configurations::create("lib");
    EXPECT_EQ(configuration->reportEndpoint(), row.report);
    EXPECT_EQ(configuration->policyEndpoint(), row.policy);
  }
}

TEST(ExecutionEnv, KnowsTheRuntimesByTheirExactNames) {
  const std::pair<std::string, unsigned> cases[] = {
      {"python3.8", 1},     {"python3.7", 2},     {"python3.6", 3},
      {"python2.7", 4},     {"nodejs8.10", 5},    {"nodejs10.x", 5},
      {"nodejs12.x", 5},    {"java8", 6},         {"java11", 7},
      {"dotnetcore2.1", 8}, {"dotnetcore3.1", 9}, {"python3.9", 10},
      {"java8.al2", 10},    {"JAVA8", 10},        {"", 10}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.first);
    setenv("AWS_EXECUTION_ENV", ("AWS_Lambda_" + row.first).c_str(), 1);
    const auto log = logOf(
        Level::ERROR, [&] { EXPECT_EQ(helpers::ExecutionEnv::create()->runtime(), row.second); });
    EXPECT_EQ(errorCodes(log), row.second == 10 ? Codes{2600} : Codes{});
  }

  EnvironmentCache::init(R"({"AWS_EXECUTION_ENV": "AWS_Lambda_java11"})");
  EXPECT_EQ(helpers::ExecutionEnv::create()->runtime(), 7);
}

}  // namespace
}  // namespace quorvel::test
