#include <curl/curl.h>

#include "system/Deployment.h"

namespace quorvel::test {
namespace {

using testing::AllOf;
using testing::Contains;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::IsSupersetOf;
using testing::Not;
using testing::SizeIs;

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

TEST_F(Deployment, WithoutLibcurlPercentEncodedAttacksAreBlockedAsWithIt) {
  // No documents: the built-in ones are in force with libcurl too.
  services.withdraw(Policy::FUNCTION);
  services.withdraw(Policy::ACCOUNT);
  environment["QUORVEL_DEFAULT_MODE"] = "block";
  environment["QUORVEL_YUX_LOG_LEVEL"] = "ERROR";
  const Strings attacks = {"input,%3Cscript%3Ealert(1)%3C%2Fscript%3E",
                           "input,id=1%27%20OR%201=1--", "input,100%25%20plain"};
  EXPECT_THAT(invoke(attacks), ElementsAre("blocked", "blocked", "allowed")) << output;
  EXPECT_THAT(reported("io", {"injType"}), ElementsAre("sec_event_xss", "sec_event_sqli"));

  writeFile("/tmp/broken/libcurl.so.4", "not a library");
  environment["LD_LIBRARY_PATH"] = "/tmp/broken";
  EXPECT_THAT(invoke(attacks), ElementsAre("blocked", "blocked", "allowed")) << output;
  EXPECT_THAT(logTexts(output, 2704), ElementsAre("/tmp/broken/libcurl.so.4: file too short"));
  Strings printed;
  for (const auto& report : printedReports(output)) {
    for (const auto& item : report["io"]) printed.push_back(item["injType"].asString());
  }
  EXPECT_THAT(printed, ElementsAre("sec_event_xss", "sec_event_sqli")) << output;
}

// The stand-in passes on to the real libcurl only what the library calls.
TEST_F(Deployment, NeedsOfLibcurlOnlyWhatItCallsAndTheProtocolRestriction) {
  const struct {
    const char* libcurl;
    std::string refusedOption;
    Strings errors;
    bool downloads;
    bool posts;
  } cases[] = {
      {"shim_curl", "", {}, true, true},
      // Signing needs escaping, posting does not.
      {"shim_curl_without_escape", "", {"libcurl.so.4 has no curl_escape"}, false, true},
      // Nothing needs the URL interface.
      {"shim_curl_without_url", "", {}, true, true},
      {"shim_curl", std::to_string(CURLOPT_PROTOCOLS_STR), {}, false, false},
  };
  environment["QUORVEL_YUX_LOG_LEVEL"] = "ERROR";
  for (const auto& row : cases) {
    SCOPED_TRACE(row.libcurl + (" " + row.refusedOption));
    services.forget();
    environment["LD_LIBRARY_PATH"] = kProgramsDir / row.libcurl;
    environment["REFUSED_OPTION"] = row.refusedOption;
    invoke({"read,/tmp/secret", "filters"});
    EXPECT_EQ(logTexts(output, 2704), row.errors) << output;
    EXPECT_EQ(services.requests(Service::S3).empty(), !row.downloads) << output;
    EXPECT_EQ(services.requests(Service::REPORTING).empty(), !row.posts) << output;
    if (row.refusedOption.empty()) continue;
    // Neither the download nor the post of the report went ahead without it.
    const std::string refused = "libcurl refused CURLOPT_PROTOCOLS_STR, code 48";
    EXPECT_THAT(logTexts(output, 2), AllOf(Not(IsEmpty()), Each(refused))) << output;
    EXPECT_THAT(logTexts(output, 2703), Contains(refused)) << output;
  }

  // Redirects are read without libcurl's URL interface, so one that stays at home is followed.
  environment["LD_LIBRARY_PATH"] = kProgramsDir / "shim_curl_without_url";
  environment["REFUSED_OPTION"] = "";
  services.forget();
  services.inject(Service::REPORTING,
                  {.status = 307, .headers = {{"Location", "/reports"}}, .times = 1});
  invoke({"read,/tmp/secret"});
  EXPECT_THAT(logTexts(output, 2704), IsEmpty()) << output;
  EXPECT_THAT(logTexts(output, 2705), IsEmpty()) << output;
  EXPECT_THAT(printedReports(output), IsEmpty()) << output;
  EXPECT_THAT(services.requests(Service::REPORTING), SizeIs(3)) << output;
}

TEST_F(Deployment, ForkedWhileLibcurlOpensAChildInitialisesAndEnds) {
  environment["LD_LIBRARY_PATH"] = kProgramsDir / "forking_curl";
  environment["FORKING_LIBRARY"] = kLibrary;
  EXPECT_THAT(runSteps({kInit}), ElementsAre("child ended with 0"));
}

}  // namespace
}  // namespace quorvel::test
