#include "net/HTTPEndpoint.h"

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
      {{.status = 299, .body = "fine"}, 299, "fine"},
      {{.status = 399, .body = "fine"}, 399, "", {2705}},
      {{.status = 304}, 304, ""},
      {{.status = 302, .headers = {{"Location", "/elsewhere"}}, .times = 1}, 200, "hello\n"},
      {{.status = 302, .headers = {{"Location", "file:///etc/hosts"}}}, 302, "", {2705}},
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

TEST(HTTPEndpoint, SaysWhyATransferFailedWhateverTheUrl) {
  const Services services;
  // libcurl refuses a URL with CURLE_URL_MALFORMAT and no message, or takes none longer than 8 MB.
  for (const size_t length : {size_t{1} << 20, size_t{5} << 20, size_t{9} << 20}) {
    SCOPED_TRACE(length);
    const std::string url = services.url("/page?q=") + std::string(length, 'a');
    const auto endpoint = HTTPEndpoint::create(url, kFunctionId, true);
    const auto log = logOf(Level::ERROR, [&] { EXPECT_EQ(endpoint->get(), ""); });
    EXPECT_THAT(errorCodes(log), Not(IsEmpty()));
    EXPECT_THAT(logTexts(log, 2703), Each(Not(IsEmpty())));
    if (length > (size_t{8} << 20)) {
      EXPECT_THAT(logTexts(log, 2703), SizeIs(1));
    }
  }
}

/// What one request through a redirect came to.
struct Redirected {
  bool succeeded;
  long status;
  Codes errors;
};

Redirected request(const char* method, const std::string& url) {
  const auto endpoint = HTTPEndpoint::create(url, kFunctionId, false);
  bool succeeded = false;
  const auto log = logOf(Level::ERROR, [&] {
    succeeded = method == std::string("POST") ? endpoint->post(kReport) : !endpoint->get().empty();
  });
  return {succeeded, endpoint->responseCode(), errorCodes(log)};
}

TEST(HTTPEndpoint, FollowsARedirectOnlyWithinItsOrigin) {
  Services services;
  const Services elsewhere;
  const std::string otherHost = "http://localhost:" + std::to_string(services.port()) + "/next";
  for (const int status : {301, 302, 303, 307, 308}) {
    // Only these two promise to repeat the request as it was.
    const bool keepsTheMethod = status == 307 || status == 308;
    const struct {
      const char* method;
      std::string location;
      bool followed;
    } cases[] = {
        {"GET", "/next", true},
        {"GET", services.url("/next"), true},
        {"POST", "/next", keepsTheMethod},
        {"GET", otherHost, false},
        {"POST", otherHost, false},
        {"GET", "//localhost:" + std::to_string(services.port()) + "/next", false},
        {"GET", elsewhere.url("/next"), false},
        {"POST", elsewhere.url("/next"), false},
    };
    for (const auto& row : cases) {
      SCOPED_TRACE(std::to_string(status) + ' ' + row.method + ' ' + row.location);
      services.clearFaults();
      services.forget();
      services.inject(Service::OTHER,
                      {.status = status, .headers = {{"Location", row.location}}, .path = "/page"});
      const Redirected outcome = request(row.method, services.url("/page"));

      const auto requests = services.requests(Service::OTHER);
      EXPECT_EQ(outcome.succeeded, row.followed);
      EXPECT_EQ(outcome.status, row.followed ? 200 : status);
      EXPECT_EQ(outcome.errors, row.followed ? Codes{} : Codes{2705});
      ASSERT_THAT(requests, SizeIs(row.followed ? 2 : 1));
      if (row.followed) {
        EXPECT_EQ(requests[1].target, "/next");
        EXPECT_EQ(requests[1].method, row.method);
        EXPECT_EQ(requests[1].body, requests[0].body);
        EXPECT_EQ(requests[1].header("Authorization"), requests[0].header("Authorization"));
      }
      EXPECT_EQ(readFile(elsewhere.directory() / "requests.jsonl"), "");
    }
  }
}

TEST(HTTPEndpoint, FollowsAtMostThreeRedirects) {
  Services services;
  for (const int hops : {3, 4}) {
    SCOPED_TRACE(hops);
    services.clearFaults();
    services.forget();
    services.inject(Service::REPORTING,
                    {.status = 307, .headers = {{"Location", "/reports"}}, .times = hops});
    const Redirected outcome = request("POST", services.reportEndpoint());
    EXPECT_EQ(outcome.succeeded, hops == 3);
    EXPECT_EQ(outcome.errors, hops == 3 ? Codes{} : Codes{2705});
    EXPECT_THAT(services.requests(Service::REPORTING), SizeIs(4));
    EXPECT_THAT(services.reports(), SizeIs(hops == 3 ? 1 : 0));
  }
}

TEST(HTTPEndpoint, TakesNoOtherRedirectForAnAnswer) {
  const struct {
    Fault fault;
    long status;
  } cases[] = {
      {{.status = 302}, 302},
      {{.status = 308, .headers = {{"Location", ""}}}, 308},
      {{.status = 300, .headers = {{"Location", "/next"}}}, 300},
      {{.status = 305, .headers = {{"Location", "/next"}}}, 305},
      {{.status = 399, .headers = {{"Location", "/next"}}}, 399},
      // Without a target, and with a body that is no answer either.
      {{.status = 300, .body = "a policy"}, 300},
      {{.status = 305, .body = "a policy"}, 305},
      {{.status = 306}, 306},
      {{.status = 399, .body = "a policy"}, 399},
      {{.status = 301, .headers = {{"Location", "gopher://127.0.0.1/next"}}}, 301},
  };
  Services services;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.status);
    services.clearFaults();
    services.forget();
    Fault fault = row.fault;
    fault.path = "/page";
    services.inject(Service::OTHER, fault);
    const Redirected outcome = request("GET", services.url("/page"));
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_EQ(outcome.errors, Codes{2705});
    EXPECT_THAT(services.requests(Service::OTHER), SizeIs(1));
  }
}

TEST(HTTPEndpoint, NeverFollowsFromHttpsToHttp) {
  Services services(Services::HTTPS);
  const Services plain;
  const struct {
    std::string location;
    bool followed;
  } cases[] = {
      {"http://services.test:" + std::to_string(plain.port()) + "/next", false},
      {"http://services.test:443/next", false},
      {"http://services.test/next", false},
      {"https://SERVICES.Test/next", true},
      {"https://services.test:443/next", true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.location);
    services.clearFaults();
    services.forget();
    services.inject(Service::OTHER,
                    {.status = 307, .headers = {{"Location", row.location}}, .path = "/page"});
    const Redirected outcome = request("POST", services.url("/page"));
    EXPECT_EQ(outcome.succeeded, row.followed);
    EXPECT_EQ(outcome.errors, row.followed ? Codes{} : Codes{2705});
    EXPECT_THAT(services.requests(Service::OTHER), SizeIs(row.followed ? 2 : 1));
    EXPECT_EQ(readFile(plain.directory() / "requests.jsonl"), "");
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
