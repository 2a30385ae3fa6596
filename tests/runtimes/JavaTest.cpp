// The native methods, called by functions/NativeCalls.java in a real JVM.

#include "runtimes/Runtimes.h"

namespace quorvel::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The forbidden call's name doubles as the policyVersion, so a report's version tells which policy
// judged it. The name goes into the JSON unescaped and must hold no quote or backslash.
std::string policyThatForbids(const std::string& apiCall) {
  return R"({"policyVersion": ")" + apiCall + R"(", "update": {"src": "s3", "freq": 1},
    "io": {"default_result": "block", "matches": []},
    "http": {"default_result": "block", "matches": [{"type": "request", "match": [
      {"action": "deny", "pattern_type": "wildcard", "pattern": "PUT|*"}]}]},
    "api": {"default_result": "block", "matches": [{"type": "request", "match": [
      {"action": "deny", "pattern_type": "text", "pattern": ")" +
         apiCall + R"("}]}]}})";
}

class Jvm : public Deployment {
 protected:
  Jvm() {
    // Published before a test starts its JVM. The function's policy carries the rules, the
    // account's only a version.
    m_services.publish(Policy::FUNCTION, policyThatForbids("s3:DeleteBucket"));
    m_services.publish(Policy::ACCOUNT, R"({"policyVersion": "1"})");
  }

  /// The heap is fixed and resident, so whatever the process grows by is native memory.
  Strings calling(const char* method) const {
    return java({"-Xcheck:jni", "-Xms32m", "-Xmx32m", "-XX:+AlwaysPreTouch", "NativeCalls",
                 m_library, method});
  }

  // Looks for warnings on standard output alone. Its checks don't stop the test, so the caller
  // still compares the answers.
  static Strings cleanAnswersOf(const Outcome& outcome) {
    EXPECT_EQ(outcome.status, 0) << outcome;
    EXPECT_THAT(linesAfter("WARNING", outcome), IsEmpty()) << "from -Xcheck:jni";
    return answersOf(outcome);
  }

  // A member, so that a test can change a variable before it starts the JVM.
  Environment m_environment = environmentOf("AWS_Lambda_java11");
};

TEST_F(Jvm, EveryMethodHandsOverItsArgumentsInOrder) {
  EXPECT_THAT(cleanAnswersOf(run(calling("everyMethod"), m_environment)),
              ElementsAre("version true", "io true false", "injection false true", "api true false",
                          "http true false"));

  EXPECT_THAT(reported("io", {"match"}), ElementsAre("request-id block 1' OR '1'='1"));
  // Each text is the request id, the type and then the members in the order asked for: here 4 is
  // the dataSize and 6 the responseSize.
  EXPECT_THAT(reported("api", {"dataSize", "service", "action", "resource", "responseSize"}),
              ElementsAre("request-id block 4 s3 DeleteBucket bucket 6"));
  EXPECT_THAT(reported("http", {"data", "method", "url", "port"}),
              ElementsAre("request-id block body PUT https://shop.test/café 443"));
  const Json::Value report = m_services.reports().at(0);
  EXPECT_EQ(report["functionId"], "function-id");
  EXPECT_EQ(report["functionName"], "function-name");
  EXPECT_EQ(report["sourceIp"], "192.0.2.1");
}

TEST_F(Jvm, APublishedVersionIsNotChecked) {
  // The same calls as in the test above, under the same policy: only this variable makes the
  // second answers turn from false to true.
  m_environment["AWS_LAMBDA_FUNCTION_VERSION"] = "1";
  EXPECT_THAT(cleanAnswersOf(run(calling("everyMethod"), m_environment)),
              ElementsAre("version false", "io true true", "injection true true", "api true true",
                          "http true true"));
}

TEST_F(Jvm, ANullStringIsAnEmptyText) {
  EXPECT_THAT(cleanAnswersOf(run(calling("nullStrings"), m_environment)),
              ElementsAre("true false true true false"));
  // The test above that passes an id finds "function-id" here; without one the report carries the
  // environment's own.
  EXPECT_EQ(m_services.reports().at(0)["functionId"], kFunctionId);
}

TEST_F(Jvm, ARefreshReachesThreadsThatKeepChecking) {
  Process jvm(calling("refresh"), m_environment);
  // The new policy must come after the checks have begun. Published sooner, it could be the one
  // that the JVM starts with, and no refresh would be tested.
  ASSERT_TRUE(jvm.waitFor("checking\n")) << jvm.err();
  m_services.publish(Policy::FUNCTION, policyThatForbids("s3:GetObject"));

  EXPECT_EQ(cleanAnswersOf(jvm.wait()), Strings(4, "true true false"));
  // Not all of them: a burst of blocks may overflow the queue.
  EXPECT_EQ(m_services.items("api").at(0)["action"], "GetObject");
  // This version is the name given to the second policy, so the block was judged after the
  // refresh.
  EXPECT_EQ(m_services.reports().at(0)["policyVersion"], "s3:GetObject");
}

// A vfork() child runs our execve() in the JVM's memory, and never returns from it.
TEST_F(Jvm, ChildrenLeaveNothingBehindInIt) {
  const Strings growth = cleanAnswersOf(run(calling("children"), m_environment));
  // Memory kept from every child would add about 100; the limit leaves room for the JVM's ordinary
  // growth.
  EXPECT_LT(std::stoi(growth.at(0)), 40) << "megabytes, of 100 that were handed to children";
  // A pin left behind would keep the engine from shutting down.
  EXPECT_FALSE(std::filesystem::exists(kQueueFile));
}

}  // namespace
}  // namespace quorvel::test
