#include "logger/HTTPEndpoint.h"

#include <gmock/gmock.h>

#include "support/FakeEngine.h"
#include "support/Services.h"

namespace quorvel::test {
namespace {

using net::HTTPEndpoint;
using namespace testing;

constexpr char kReport[] = R"({"quorvelReport":{}})";

std::string bearerToken() {
  const std::string key = readFile(kBuildDir / "throwaway-key.pub.pem");
  return outputOf({"sha256sum"}, key + kFunctionId).substr(0, 64);
}

TEST(HTTPEndpoint, PostsWithTheAuthenticationHeadersInOrder) {
  const Services services;
  EXPECT_TRUE(HTTPEndpoint::create(services.reportEndpoint(), kFunctionId, false)->post(kReport));

  const Request request = services.requests(Service::REPORTING).at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, kReport);
  // To libcurl, the "yuxuuid:" line without a value means "send no such header".
  EXPECT_THAT(request.headers,
              ElementsAre(Key("Host"), Key("Accept"), Pair("Content-Type", "application/json"),
                          Pair("Authorization", "Bearer " + bearerToken()),
                          Pair("ResourceId", kFunctionId), Key("Content-Length")));
}

TEST(HTTPEndpoint, SendsNoHeadersOfItsOwnWhenToldSo) {
  const Services services;
  EXPECT_EQ(HTTPEndpoint::create(services.url("/page"), kFunctionId, true)->get(), "hello\n");
  EXPECT_THAT(services.requests(Service::OTHER).at(0).headers,
              ElementsAre(Key("Host"), Key("Accept")));
}

TEST(HTTPEndpoint, LetsNoFunctionIdAddAHeader) {
  const Services services;
  HTTPEndpoint::create(services.url("/page"), "id\r\nForged: 1", false)->get();
  EXPECT_EQ(services.requests(Service::OTHER).at(0).header("Forged"), std::nullopt);
}

TEST(HTTPEndpoint, JudgesByTheFinalStatus) {
  const struct {
    Fault fault;
    long status;
    const char* body;
    Codes errors;
  } cases[] = {
      {{.status = 399, .body = "fine"}, 399, "fine"},
      {{.status = 304}, 304, ""},
      {{.status = 302, .headers = {{"Location", "/elsewhere"}}, .times = 1}, 200, "hello\n"},
      {{.status = 302, .headers = {{"Location", "file:///etc/hosts"}}}, 0, "", {2703}},
      {{.status = 400, .body = "no"}, 400, "", {2701}},
      {{.status = 403, .body = "no"}, 403, "", {2700}},
      {{.status = 500, .body = "no"}, 500, "", {2701}},
      {{.action = Fault::RESET}, 0, "", {2703}},
      {{.action = Fault::GARBAGE}, 0, "", {2703}},
  };
  Services services;
  for (const auto& row : cases) {
    SCOPED_TRACE(&row - cases);
    services.clearFaults();
    services.inject(Service::OTHER, row.fault);
    const auto endpoint = HTTPEndpoint::create(services.url("/page"), kFunctionId, false);
    const auto log = logOf(Level::ERROR, [&] { EXPECT_EQ(endpoint->get(), row.body); });
    EXPECT_EQ(endpoint->responseCode(), row.status);
    EXPECT_EQ(errorCodes(log), row.errors);
  }
}

TEST(HTTPEndpoint, MakesNoRequestWithoutAUrlOrAFunctionId) {
  const Services services;
  const auto log = logOf(Level::TRACE, [&] {
    EXPECT_FALSE(HTTPEndpoint::create("", kFunctionId, false)->post(kReport));
    EXPECT_FALSE(HTTPEndpoint::create(services.reportEndpoint(), "", true)->post(kReport));
  });
  EXPECT_EQ(logCodes(log), Codes{4303});
  EXPECT_THAT(services.requests(Service::REPORTING), IsEmpty());
}

TEST(HTTPEndpoint, KeepsTheTokenOutOfTheLogEvenWhenAnErrorPageQuotesIt) {
  Services services;
  const std::string token = bearerToken();
  services.inject(Service::REPORTING, {.status = 500, .body = "bad token " + token});
  const auto log = logOf(Level::TRACE, [&] {
    HTTPEndpoint::create(services.reportEndpoint(), kFunctionId, false)->post(kReport);
  });
  EXPECT_THAT(logTexts(log, 2701), ElementsAre("500"));
  EXPECT_THAT(logTexts(log, 4302), ElementsAre(StartsWith("bad token")));
  EXPECT_THAT(log, Not(HasSubstr(token)));
}

TEST(HTTPEndpoint, VerifiesTheCertificateAndItsName) {
  const Services services(Services::HTTPS);
  const auto post = [](const std::string& url) {
    return HTTPEndpoint::create(url, kFunctionId, false)->post(kReport);
  };
  EXPECT_TRUE(post(services.reportEndpoint()));
  EXPECT_FALSE(post("https://localhost/reports"));

  const std::filesystem::path bundle = "/etc/ssl/certs/ca-certificates.crt";
  const auto ownSize = file_size(services.directory() / "certificate.pem");
  resize_file(bundle, file_size(bundle) - ownSize);
  EXPECT_FALSE(post(services.reportEndpoint()));
  EXPECT_THAT(services.reports(), SizeIs(1));
}

}  // namespace
}  // namespace quorvel::test
