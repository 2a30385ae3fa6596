#include "system/Deployment.h"

namespace quorvel::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::IsSupersetOf;

TEST_F(Deployment, WithoutLibcurlNoTransferIsMadeAndTheFunctionRunsOn) {
  // A libcurl.so.4 that the loader finds first, and cannot load.
  writeFile("/tmp/broken/libcurl.so.4", "not a library");
  environment["LD_LIBRARY_PATH"] = "/tmp/broken";
  environment["QUORVEL_YUX_LOG_LEVEL"] = "ERROR";
  // The policy that forbids it stays at the service: the built-in one is in force.
  EXPECT_THAT(invoke({"read,/tmp/secret", "host,evil.test", "filters"}),
              IsSupersetOf({"ok", "ok", "allowed"}));
  EXPECT_THAT(logTexts(output, 2704), ElementsAre("/tmp/broken/libcurl.so.4: file too short"));
  // It alerts on the attack in the input, and prints the report that it cannot post.
  const auto reports = printedReports(output);
  ASSERT_EQ(reports.size(), 1) << output;
  EXPECT_EQ(reports[0]["io"][0]["type"], "alert") << output;
  EXPECT_THAT(services.requests(Service::S3), IsEmpty());
  EXPECT_THAT(services.requests(Service::REPORTING), IsEmpty());
}

}  // namespace
}  // namespace quorvel::test
