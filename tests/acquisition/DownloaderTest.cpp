#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "acquisition/BaseDownloader.h"
#include "acquisition/ETagHelper.h"
#include "acquisition/S3Helper.h"
#include "support/FakeEngine.h"
#include "support/Services.h"
#include "utils/Handles.h"

#if defined(__SANITIZE_THREAD__)
// The worker of the transport looks where its queue's name leads once a second, and closes what
// it opened with mq_close(), which the checker does not see: it takes a file that gets the number
// next, such as OpenSSL's CA bundle, for the queue's descriptor.
extern "C" [[gnu::visibility("default")]] const char* __tsan_default_suppressions() {
  // A "race:" entry silences the reports that have this function in one of their stacks; others
  // still come through.
  return "race:quorvel::utils::identityOf\n";
}
#endif

namespace quorvel::test {
namespace {

using policy::BaseDownloader;
using policy::DownloaderFactory;
using namespace testing;
using enum BaseDownloader::DOWNLOAD_STATE;

/// A redirect that the answers of `service` make, and what it should come to.
struct Redirect {
  Service service;
  int status;
  // Empty for an answer without a Location header.
  std::string location;
  /// Of the fetch that meets it.
  BaseDownloader::DOWNLOAD_STATE state;
  // In the order in which they are logged, those from making the downloader included.
  Codes errors;
  /// How many requests `service` gets.
  size_t requests;
  /// Of the redirect, which is never taken for the answer.
  std::string body = "";
};

/// Fetches the account policy, which both sources hold as "text".
class DownloaderTest : public Test {
 protected:
  explicit DownloaderTest(Services::Scheme scheme = Services::HTTP) : services(scheme) {
    // Both sources are configured for every test; `endpoint` alone decides which one is used.
    setEnvironment(services.awsEnvironment());
    setEnvironment(Services::azureEnvironment());
    services.publishRaw(Policy::ACCOUNT, "text");
  }
  // The S3 handle and its kept connection belong to no downloader, so they have to be released
  // separately.
  ~DownloaderTest() override { aws::S3Helper::cleanup(); }

  void expectFetch(BaseDownloader::DOWNLOAD_STATE state, const Codes& errors = {}) {
    const auto log = logOf(Level::ERROR, [&] {
      // Made within the logged section, so that errors of the construction count too. Later calls
      // reuse it, and with it whatever state it has gathered.
      if (!downloader) downloader = DownloaderFactory::createDownloader(endpoint, true);
      // Only a new policy has a text: an unchanged, missing or failed one comes back empty.
      EXPECT_EQ(downloader->accountPolicy(), state == NEW_POLICY ? "text" : "");
    });
    EXPECT_EQ(downloader->state(), state);
    EXPECT_EQ(errorCodes(log), errors);
  }

  /// Each row is met by a downloader of its own, whose first fetch from the policy service
  /// includes asking for the signed URLs. Nothing may reach `elsewhere`.
  void expectRedirects(const Services& elsewhere, const std::vector<Redirect>& cases) {
    for (const auto& row : cases) {
      SCOPED_TRACE(std::to_string(row.status) + " to " + row.location);
      // The faults and requests of the row before would otherwise spoil this row's answers and its
      // count.
      services.clearFaults();
      services.forget();
      Fault fault{.status = row.status, .body = row.body};
      if (!row.location.empty()) fault.headers = {{"Location", row.location}};
      services.inject(row.service, fault);
      endpoint = row.service == Service::S3 ? "" : services.policyEndpoint();
      downloader.reset();
      expectFetch(row.state, row.errors);
      EXPECT_THAT(services.requests(row.service), SizeIs(row.requests));
      EXPECT_EQ(readFile(elsewhere.directory() / "requests.jsonl"), "");
    }
  }

  Services services;
  std::string endpoint;
  std::unique_ptr<BaseDownloader> downloader;
};

// Port and address are stored in network byte order. Port 0 lets the kernel choose one at bind().
sockaddr_in loopback(uint16_t port) { return {AF_INET, htons(port), {htonl(INADDR_LOOPBACK)}}; }

/// A socket listening on a free port of loopback, whose connections the kernel completes and no
/// one answers. Its socket is empty where one of the calls failed.
struct Listener {
  // Nonblocking, so that accept4() returns at once when no connection waits. The member hides the
  // function's name, hence "::".
  Listener() : socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
    socklen_t size = sizeof address;
    auto* any = reinterpret_cast<sockaddr*>(&address);
    // getsockname() comes last: it overwrites port 0 in `address` with the one that the kernel
    // chose, which hostPort() and generic() hand out.
    if (bind(socket.get(), any, size) != 0 || listen(socket.get(), 8) != 0 ||
        getsockname(socket.get(), any, &size) != 0) {
      socket = utils::FileDescriptor();
    }
  }
  const sockaddr* generic() const { return reinterpret_cast<const sockaddr*>(&address); }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(ntohs(address.sin_port)); }

  utils::FileDescriptor socket;
  sockaddr_in address = loopback(0);
};

struct S3 : DownloaderTest {
  // Needs at least one request to have arrived.
  Request lastRequest() const { return services.requests(Service::S3).back(); }
};

TEST_F(S3, AsksForTheFunctionsKeysWithSignedRequests) {
  // A name that needs every kind of escaping in the signature.
  setenv("AWS_LAMBDA_FUNCTION_VERSION", "$v~1_a-b.c+d", 1);
  expectFetch(NEW_POLICY);
  downloader->functionPolicy();
  downloader->persistentPolicy();

  const std::string id = "/arn:aws:lambda:eu-west-1:123456789012:function:checkout:$v~1_a-b.c+d:";
  // The status counts as much as the target. A wrong secret is met with 403, while 404 is due here
  // because nothing is published for the function.
  const auto asked = [](const std::string& target, int status) {
    return AllOf(Field(&Request::target, target), Field(&Request::status, status));
  };
  // The order is that of the calls above: the account's key, the function's key with the UUID, and
  // the persistent one.
  EXPECT_THAT(
      services.requests(Service::S3),
      ElementsAre(asked("/account", 200), asked(id + kUuid, 404), asked(id + "persistent", 404)));
}

TEST_F(S3, SignsWithTheCredentialsOfTheMoment) {
  expectFetch(NEW_POLICY);
  writeFile(services.directory() / "credentials.json", R"({"access_key": "K", "secret_key": "S"})");
  setEnvironment({{"AWS_ACCESS_KEY_ID", "K"}, {"AWS_SECRET_ACCESS_KEY", "S"}});
  unsetenv("AWS_SESSION_TOKEN");
  expectFetch(NOT_MODIFIED);
  // The blank in front and the comma behind pin the whole list: without a session token, no header
  // for one may be signed.
  EXPECT_THAT(lastRequest().header("Authorization").value(),
              HasSubstr(" SignedHeaders=host;x-amz-content-sha256;x-amz-date, "));
}

TEST_F(S3, IsSwitchedOffForGoodWhenAccessIsDenied) {
  setenv("AWS_SECRET_ACCESS_KEY", "wrong", 1);
  // The refusal is logged once. The second fetch has the right secret again, yet fails without a
  // log line or a request, so the single 403 stays the only entry.
  expectFetch(FAILED, {3});
  setEnvironment(services.awsEnvironment());
  expectFetch(FAILED);
  EXPECT_THAT(services.requests(Service::S3), ElementsAre(Field(&Request::status, 403)));
}

TEST_F(S3, KeepsTheETagUntilATransferFails) {
  // Each row is one faulty answer, followed by a fetch without the fault. That one gives
  // NOT_MODIFIED if the old tag was still sent, and NEW_POLICY if it was dropped or replaced.
  const struct {
    Fault fault;
    BaseDownloader::DOWNLOAD_STATE state;
    Codes errors;
    bool keepsETag;
  } cases[] = {
      {{.status = 404}, NOT_FOUND, {0}, true},
      {{.status = 500, .body = "sorry"}, FAILED, {0}, true},
      {{.status = 200}, FAILED, {1203}, true},
      // A tag that S3 does not know, which the next request names.
      {{.body = "text", .headers = {{"etag", "\"lower-case\""}}}, NEW_POLICY, {}, false},
      {{.body = "text", .headers = {{"ETag", "\"another\""}}}, NEW_POLICY, {}, false},
      {{.action = Fault::RESET}, FAILED, {2}, false},
      {{.action = Fault::GARBAGE}, FAILED, {2}, false},
  };
  expectFetch(NEW_POLICY);
  expectFetch(NOT_MODIFIED);
  // The expression must match the whole value, so the quotes around the tag are gone by then.
  EXPECT_THAT(lastRequest().header("If-None-Match").value(), MatchesRegex("[0-9a-f]{32}"));
  for (const auto& row : cases) {
    SCOPED_TRACE(&row - cases);
    services.inject(Service::S3, row.fault);
    expectFetch(row.state, row.errors);
    services.clearFaults();
    // Either way a valid tag is in place afterwards, which the next row starts from.
    expectFetch(row.keepsETag ? NOT_MODIFIED : NEW_POLICY);
  }
}

TEST_F(S3, RecordsTheETagWhateverTheCaseOfItsName) {
  expectFetch(NEW_POLICY);
  for (const std::string name : {"etag", "ETAG", "eTaG", "ETag"}) {
    SCOPED_TRACE(name);
    services.inject(Service::S3, {.body = "text", .headers = {{name, "\"of-" + name + "\""}}});
    expectFetch(NEW_POLICY);
    services.clearFaults();
    expectFetch(NEW_POLICY);
    EXPECT_EQ(lastRequest().header("If-None-Match"), "of-" + name);
  }
  // As libcurl hands the lines over; a longer name, or one with a prefix, is another header.
  const struct {
    const char* line;
    // Nothing for a line that is no ETag header, as distinct from an ETag header with an empty
    // value.
    std::optional<std::string> etag;
  } lines[] = {{"ETag: \"a\"\r\n", "a"}, {"etag: \"b\"\r\n", "b"},
               {"ETAG:\"c\"\r\n", "c"},  {"etag: \t \"d\"\r\n", "d"},
               {"Etag: e\r\n", "e"},     {"etag:\r\n", ""},
               {"ETags: \"f\"\r\n", {}}, {"X-ETag: \"g\"\r\n", {}},
               {"etag \"h\"\r\n", {}},   {"eta", {}}};
  for (const auto& [line, etag] : lines) {
    // A URL of its own for each line, because tags are kept by URL and one from an earlier row
    // would show.
    const std::string url = std::string("http://etags.test/") + line;
    aws::ETagHelper(url).setETag(line);
    EXPECT_EQ(aws::ETagHelper::etag(url), etag.value_or("")) << line;
    // The second round starts from a stored tag. A foreign line must leave "z" in place, while
    // "etag:" without a value must replace it with nothing.
    aws::ETagHelper(url).setETag("ETag: \"z\"\r\n");
    aws::ETagHelper(url).setETag(line);
    EXPECT_EQ(aws::ETagHelper::etag(url), etag.value_or("z")) << line;
  }
}

TEST_F(S3, TriesOnceMoreWhenAnAnswerTimesOut) {
  // On a connection that is used again, and after the headers of the answer have come.
  services.withdraw(Policy::ACCOUNT);
  // The 404 serves to open the connection that the next fetch uses again.
  expectFetch(NOT_FOUND, {0});
  services.publishRaw(Policy::ACCOUNT, "text");
  // Four bytes of the promised 99 arrive, so the transfer waits until its time is up. The fault
  // holds for one request, and the second attempt gets the whole policy: one error, yet a new
  // policy.
  services.inject(Service::S3, {.body = "half", .headers = {{"Content-Length", "99"}}, .times = 1});
  expectFetch(NEW_POLICY, {5});
}

TEST_F(S3, StaysOnAfterTwoAnswersThatTimeOut) {
  // Two hangs use up both attempts of one fetch. The fault is spent by then, and the next fetch
  // shows that S3 was not switched off.
  services.inject(Service::S3, {.action = Fault::HANG, .times = 2});
  expectFetch(FAILED, {5, 5});
  expectFetch(NEW_POLICY);
}

TEST_F(S3, IsSwitchedOffForGoodWhenConnectingTimesOut) {
  // Once the backlog of a listener is full, further attempts get no answer at all.
  const utils::FileDescriptor listener(socket(AF_INET, SOCK_STREAM, 0));
  // Takes the only place in the backlog and has to stay open until the end of the test.
  const utils::FileDescriptor filler(socket(AF_INET, SOCK_STREAM, 0));
  const sockaddr_in address = loopback(8000);
  const auto* generic = reinterpret_cast<const sockaddr*>(&address);
  ASSERT_EQ(bind(listener.get(), generic, sizeof address), 0);
  // A backlog of 0 still lets one connection complete on Linux.
  ASSERT_EQ(listen(listener.get(), 0), 0);
  ASSERT_EQ(connect(filler.get(), generic, sizeof address), 0);

  expectFetch(NEW_POLICY);
  // Nothing listens on 8001, so the attempt is refused at once. That must not switch S3 off: the
  // error 4 of the next fetch shows that it was still tried.
  setenv("QUORVEL_ENDPOINT_URL", "http://127.0.0.1:8001", 1);
  expectFetch(FAILED, {2});
  setenv("QUORVEL_ENDPOINT_URL", "http://127.0.0.1:8000", 1);
  expectFetch(FAILED, {4});
  // The endpoint works again, but no attempt is made and nothing is logged. The one request
  // counted is that of the first fetch.
  setEnvironment(services.awsEnvironment());
  expectFetch(FAILED);
  EXPECT_THAT(services.requests(Service::S3), SizeIs(1));
}

TEST_F(S3, StaysOnWhenAPeerTakesTheConnectionAndSaysNothing) {
  // The kernel completes its connections, and nothing is ever written back.
  const Listener listener;
  ASSERT_TRUE(listener.socket);
  const std::string silent = listener.hostPort();
  // What each connection that it was given has sent, which also empties its backlog.
  const auto wordsOfEach = [&] {
    Strings words;
    // Ends when no connection is left waiting, and each one is closed before the next is taken.
    while (const utils::FileDescriptor connection{
        accept4(listener.socket.get(), nullptr, nullptr, SOCK_NONBLOCK)}) {
      char bytes[64];
      // recv() gives -1 where the client has sent nothing; that counts as an empty word, so the
      // connection still appears in the list.
      words.emplace_back(bytes,
                         std::max(recv(connection.get(), bytes, sizeof bytes, 0), ssize_t{0}));
    }
    return words;
  };

  // Both stalls come after the TCP connection is made, where the client has spoken and waits for a
  // reply. The first words tell how far it got: the start of a TLS handshake record, or the
  // request to the proxy.
  const struct {
    const char* stall;
    Environment environment;
    const char* firstWords;
  } cases[] = {
      {"in TLS", {{"QUORVEL_ENDPOINT_URL", "https://" + silent}}, "\x16\x03"},
      {"in a proxy's CONNECT",
       {{"QUORVEL_ENDPOINT_URL", "https://s3.proxied.example"},
        {"https_proxy", "http://" + silent}},
       "CONNECT s3.proxied.example:443 "},
  };
  expectFetch(NEW_POLICY);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.stall);
    setEnvironment(row.environment);
    // Two attempts, as for an answer that times out, and not the error 4 of a connection that
    // cannot be made.
    expectFetch(FAILED, {5, 5});
    // Both attempts went to the listener.
    EXPECT_THAT(wordsOfEach(), ElementsAre(StartsWith(row.firstWords), StartsWith(row.firstWords)));
    // Left set, it would send later https requests through the silent listener.
    unsetenv("https_proxy");
    setEnvironment(services.awsEnvironment());
    const size_t before = services.requests(Service::S3).size();
    // S3 is still on, and the tag from the first fetch still holds.
    expectFetch(NOT_MODIFIED);
    EXPECT_THAT(services.requests(Service::S3), SizeIs(before + 1));
  }
}

TEST_F(S3, StaysOnWhenANameLookUpTimesOut) {
  // The private network's name server: it takes every question and answers none.
  const utils::FileDescriptor nameServer(socket(AF_INET, SOCK_DGRAM, 0));
  // Port 53 is a privileged one, so the test has to run where it may be bound.
  const sockaddr_in address = loopback(53);
  ASSERT_EQ(bind(nameServer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  expectFetch(NEW_POLICY);
  setenv("QUORVEL_ENDPOINT_URL", "http://s3.unanswered.example:8000", 1);
  // A look-up that times out is logged with 2 and tried once. It must not count as a connection
  // that timed out, which would switch S3 off and fail the last fetch.
  expectFetch(FAILED, {2});
  setEnvironment(services.awsEnvironment());
  expectFetch(NOT_MODIFIED);
}

TEST_F(S3, ReleasesItsConnectionInCleanupAndWorksAgainAfterwards) {
  const auto openDescriptors = [] {
    // The iterator's own descriptor is in each of the counts, so it cancels out when they are
    // compared.
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  };
  const auto before = openDescriptors();
  expectFetch(NEW_POLICY);
  // The connection is kept after the fetch; without this check the comparison after cleanup()
  // would prove nothing.
  EXPECT_GT(openDescriptors(), before);
  aws::S3Helper::cleanup();
  EXPECT_EQ(openDescriptors(), before);
  // cleanup() drops the connection but not the ETag.
  expectFetch(NOT_MODIFIED);
}

/// Our descriptors that are sockets of `family`, connected or paired.
std::vector<int> ourSockets(int family) {
  std::vector<int> found;
  // New descriptors get the lowest free number, so the test's own sockets stay below this range
  // while few are open. The caller relies on that when it expects a single connection.
  for (int fd = 50; fd < 256; ++fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    // Fails for numbers that are closed or are no sockets, and those are passed over.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
        address.ss_family == family) {
      found.push_back(fd);
    }
  }
  return found;
}

/// The function puts a socket of its own, connected to a peer that would take our request, or a
/// file of its own under the numbers of the S3 handle's kept connection and of its pair. The next
/// download makes a connection of its own, and neither it nor the handle's cleanup touches them.
void expectKeptDescriptorsLeftToTheFunction(const Services& services,
                                            const std::function<void()>& fetch,
                                            const std::function<void()>& refresh) {
  for (const bool socketThere : {true, false}) {
    SCOPED_TRACE(socketThere ? "a socket" : "a file");
    // Forces fetch() to open a new connection, whose numbers are read right afterwards.
    aws::S3Helper::cleanup();
    fetch();
    const std::vector<int> connections = ourSockets(AF_INET);
    const std::vector<int> pairs = ourSockets(AF_UNIX);
    // With none or several found, the numbers taken below would not be those of the kept
    // connection.
    ASSERT_THAT(connections, SizeIs(1));
    ASSERT_THAT(pairs, Not(IsEmpty()));

    const Listener listener;
    ASSERT_TRUE(listener.socket);
    const utils::FileDescriptor own(socketThere ? socket(AF_INET, SOCK_STREAM, 0)
                                                : memfd_create("function", 0));
    if (socketThere) {
      ASSERT_EQ(connect(own.get(), listener.generic(), sizeof listener.address), 0);
    }
    std::vector<int> taken = connections;
    taken.insert(taken.end(), pairs.begin(), pairs.end());
    // dup2() closes what the number held and puts the function's descriptor there in one step, so
    // the handle is left with numbers that lead elsewhere.
    for (const int fd : taken) ASSERT_EQ(dup2(own.get(), fd), fd);

    const size_t before = services.requests(Service::S3).size();
    refresh();
    // The request reached S3, so it went over a new connection and not through the numbers that
    // were taken.
    EXPECT_THAT(services.requests(Service::S3), SizeIs(before + 1));
    // Must leave the taken numbers open: they are no longer the handle's to close.
    aws::S3Helper::cleanup();

    struct stat function {};
    ASSERT_EQ(fstat(own.get(), &function), 0);
    for (const int fd : taken) {
      struct stat now {};
      EXPECT_EQ(fstat(fd, &now), 0) << fd;
      // Duplicates share one inode. A number that was closed and used again for something else
      // would be open too, but would show another.
      EXPECT_EQ(now.st_ino, function.st_ino) << fd;
      // The duplicates are the test's to close; `own` stays open, which the checks below need.
      close(fd);
    }
    if (socketThere) {
      const utils::FileDescriptor peer(
          accept4(listener.socket.get(), nullptr, nullptr, SOCK_NONBLOCK));
      ASSERT_TRUE(peer);
      char byte = 0;
      // Nothing to read on an open connection gives -1 and EAGAIN. Bytes from the client would
      // give 1, and an end of the connection 0.
      EXPECT_EQ(recv(peer.get(), &byte, 1, 0), -1) << "our request reached the function's peer";
      EXPECT_EQ(errno, EAGAIN);
    } else {
      // All duplicates share one open file, so whatever was written through any of them would have
      // made it longer.
      EXPECT_EQ(lseek(own.get(), 0, SEEK_END), 0) << "our request reached the function's file";
    }
  }
}

TEST_F(S3, LeavesTheNumbersOfItsKeptConnectionToTheFunctionThatTookThem) {
  expectKeptDescriptorsLeftToTheFunction(
      services,
      [&, first = true]() mutable {
        // The helper fetches once for the socket and once for the file. The ETag survives its
        // cleanup(), so only the first of these fetches brings a policy.
        expectFetch(std::exchange(first, false) ? NEW_POLICY : NOT_MODIFIED);
      },
      [&] { expectFetch(NOT_MODIFIED); });
}

TEST_F(S3, SplitsTheAccountVariableAtItsFirstColon) {
  // What precedes the first colon ends the bucket's name, and all that follows is the UUID,
  // further colons included. Without a colon the account is left out of the name as well, and an
  // error is logged.
  const struct {
    const char* value;
    const char* bucket;
    const char* uuid;
    Codes errors;
  } cases[] = {{"1:a:b", "quorvel-yux-1", "a:b"},
               {"1:", "quorvel-yux-1", ""},
               {"1", "quorvel-yux-", "", {2901}},
               {"", "quorvel-yux-", "", {2900}}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.value);
    setenv("QUORVEL_YUX_CUSTOMER_ACCOUNT_ID", row.value, 1);
    const auto log =
        logOf(Level::ERROR, [&] { downloader = DownloaderFactory::createDownloader("", true); });
    EXPECT_EQ(errorCodes(log), row.errors);
    EXPECT_EQ(downloader->getBucketName(), row.bucket);
    EXPECT_EQ(downloader->getUuid(), row.uuid);
    downloader->functionPolicy();
    // Without a UUID the function's policy is not even asked for, and the state stays as it was
    // made.
    EXPECT_EQ(downloader->state(), *row.uuid ? NOT_FOUND : INITIAL);
  }
}

TEST_F(DownloaderTest, FollowsRedirectsOnlyWithinTheirOriginAndForAFewHops) {
  const Services elsewhere;
  // The same port under another name, which is enough to make another origin.
  const std::string otherHost = "http://localhost:" + std::to_string(services.port());
  // Within the origin three redirects are followed, which makes four requests. The policy service
  // is asked twice per fetch, hence eight. Its rows precede those of the signed URLs, because URLs
  // once fetched are not asked for again.
  expectRedirects(
      elsewhere,
      {
          {Service::S3, 301, otherHost + "/account", FAILED, {6}, 1},
          {Service::S3, 307, elsewhere.url("/account"), FAILED, {6}, 1},
          {Service::S3, 302, "/account", FAILED, {6}, 4},
          {Service::POLICY_URLS, 302, otherHost + "/policy-urls", FAILED, {2705, 2705}, 2},
          {Service::POLICY_URLS, 308, elsewhere.policyEndpoint(), FAILED, {2705, 2705}, 2},
          {Service::POLICY_URLS, 307, "/policy-urls", FAILED, {2705, 2705}, 8},
          {Service::SIGNED_URL, 303, otherHost + "/signed/account", FAILED, {2705}, 1},
          {Service::SIGNED_URL, 302, elsewhere.url("/signed/account"), FAILED, {2705}, 1},
          {Service::SIGNED_URL, 301, "/signed/account", FAILED, {2705}, 4},
      });
}

TEST_F(DownloaderTest, TakesNoRedirectThatItDoesNotFollowForAnAnswer) {
  const Services elsewhere;
  // Were it taken for the answer, the policy would be fetched from elsewhere.
  const std::string urls = R"({"Data": {"AccountPolicyUrl": ")" + elsewhere.url("/account") +
                           R"(", "FunctionAppPolicyUrl": ")" + elsewhere.url("/function") + "\"}}";
  // The signed URLs, once fetched, serve the process: the policy service's rows come first.
  std::vector<Redirect> rows;
  for (const Service service : {Service::S3, Service::POLICY_URLS, Service::SIGNED_URL}) {
    // Statuses of the redirect class that are not followed even when a Location within the origin
    // is given, so the count stays at one request per attempt.
    for (const int status : {300, 305, 306, 399}) {
      for (const std::string location : {"", "/account"}) {
        for (const std::string body : {"", "text"}) {
          if (service == Service::S3)
            rows.push_back({service, status, location, FAILED, {6}, 1, body});
          if (service == Service::POLICY_URLS) {
            // The body is a complete answer that leads elsewhere, so taking it would show as
            // requests there and not only in the state.
            rows.push_back(
                {service, status, location, FAILED, {2705, 2705}, 2, body.empty() ? "" : urls});
          }
          if (service == Service::SIGNED_URL) {
            rows.push_back({service, status, location, FAILED, {2705}, 1, body});
          }
        }
      }
    }
  }
  expectRedirects(elsewhere, rows);
}

TEST_F(DownloaderTest, FollowsARedirectWithinItsOrigin) {
  // The stand-ins check the signature of what they serve, so the redirect must come back to it.
  for (const Service service : {Service::S3, Service::POLICY_URLS}) {
    SCOPED_TRACE(static_cast<int>(service));
    const std::string path = service == Service::S3 ? "/account" : "/policy-urls";
    services.clearFaults();
    services.forget();
    // Redirects once and then answers normally, so that the second request to the same path is
    // served.
    services.inject(service, {.status = 307, .headers = {{"Location", path}}, .times = 1});
    endpoint = service == Service::S3 ? "" : services.policyEndpoint();
    downloader.reset();
    expectFetch(NEW_POLICY);
    EXPECT_THAT(services.requests(service), SizeIs(2));
  }
}

struct OverHttps : DownloaderTest {
  OverHttps() : DownloaderTest(Services::HTTPS) {}
};

TEST_F(OverHttps, S3IsReachedUnderTheNameOfTheBucket) { expectFetch(NEW_POLICY); }

TEST_F(OverHttps, S3LeavesTheNumbersOfItsKeptConnectionToTheFunctionThatTookThem) {
  // A TLS connection is normally ended with a closing message. Here it must not be written to the
  // numbers that the function has taken, or its peer would receive it.
  expectKeptDescriptorsLeftToTheFunction(
      services,
      [&, first = true]() mutable {
        expectFetch(std::exchange(first, false) ? NEW_POLICY : NOT_MODIFIED);
      },
      [&] { expectFetch(NOT_MODIFIED); });
}

TEST_F(OverHttps, ThePolicyServiceIsReached) {
  endpoint = services.policyEndpoint();
  expectFetch(NEW_POLICY);
}

TEST_F(OverHttps, NothingFollowsARedirectToHttp) {
  const Services plain;
  const std::string port = std::to_string(plain.port());
  const std::string bucketHost =
      "http://" + aws::S3Helper("quorvel-yux-" + kAccountId, "", "us-east-1").host();
  // Two of the rows keep host and port 443 and change nothing but the scheme, so the scheme has to
  // be compared as well.
  expectRedirects(
      plain,
      {
          {Service::S3, 301, bucketHost + ':' + port + "/account", FAILED, {6}, 1},
          {Service::S3, 307, bucketHost + ":443/account", FAILED, {6}, 1},
          {Service::POLICY_URLS,
           302,
           "http://services.test:" + port + "/policy-urls",
           FAILED,
           {2705, 2705},
           2},
          {Service::SIGNED_URL, 307, "http://services.test:443/signed/account", FAILED, {2705}, 1},
      });
}

struct PolicyService : DownloaderTest {
  PolicyService() { endpoint = services.policyEndpoint(); }
  // Counts how often signed URLs were asked for, as distinct from how often one was used.
  size_t urlRequests() const { return services.requests(Service::POLICY_URLS).size(); }
};

TEST_F(PolicyService, GetsTheTokenWhileSignedUrlsDoNot) {
  expectFetch(NEW_POLICY);
  // No ETag is used with signed URLs, so an unchanged policy counts as new each time. The URLs
  // themselves are kept: one request for them serves both fetches.
  expectFetch(NEW_POLICY);
  ASSERT_EQ(urlRequests(), 1);
  EXPECT_EQ(services.requests(Service::POLICY_URLS)[0].header("ResourceId"), kAzureFunctionId);
  // The list is exact: nothing but these two headers may go along, the token included.
  EXPECT_THAT(services.requests(Service::SIGNED_URL).at(0).headers,
              ElementsAre(Key("Host"), Key("Accept")));
}

TEST_F(PolicyService, IsAskedOnceMoreWhenAUrlHasExpired) {
  expectFetch(NEW_POLICY);
  services.expireSignedUrls();
  // The expired URL costs one logged error, after which new ones are fetched and used within the
  // same call.
  expectFetch(NEW_POLICY, {2700});
  EXPECT_EQ(urlRequests(), 2);
  // Now the new URL is refused too. The fetch asks for URLs once more and then gives up, which
  // makes three requests in all instead of an endless round.
  services.inject(Service::SIGNED_URL, {.status = 403});
  expectFetch(FAILED, {2700, 2700});
  EXPECT_EQ(urlRequests(), 3);
}

TEST_F(PolicyService, IsAskedAgainUntilItGivesUrls) {
  // Well-formed JSON of at least 5 MiB, used both as the whole answer and under "Data", where an
  // object is expected.
  std::string bulk = "[1";
  while (bulk.size() < (5 << 20)) bulk += ",1";
  for (const std::string& answer :
       {std::string(), std::string("not JSON"), std::string("[]"), std::string("{}"),
        std::string(R"({"Data": 5})"), std::string(R"({"Data": {"AccountPolicyUrl": ["x"]}})"),
        bulk + "]", R"({"Data": )" + bulk + "]}"}) {
    SCOPED_TRACE(answer.substr(0, 40));
    services.inject(Service::POLICY_URLS, {.status = 200, .body = answer});
    // The downloader asks when it is made, and once more for the URL that it still lacks.
    expectFetch(FAILED, downloader ? Codes{2706} : Codes{2706, 2706});
    services.clearFaults();
  }
  // None of the bad answers has switched the service off: the same downloader succeeds as soon as
  // it gets URLs.
  expectFetch(NEW_POLICY);
}

TEST_F(PolicyService, LeavesTheOldUrlsInPlaceWithAnUnusableAnswer) {
  expectFetch(NEW_POLICY);
  const std::string other = services.url("/signed/other");
  // In several rows one URL is usable and the other is missing, of the wrong type or of the wrong
  // scheme. Such an answer must be dropped as a whole, not taken in part.
  for (const std::string& answer : std::vector<std::string>{
           R"({"Data": null})", R"({"Data": []})", R"({"Data": "x"})", R"({"Data": {}})",
           R"({"Data": {"AccountPolicyUrl": ")" + other + R"("}})",
           R"({"Data": {"FunctionAppPolicyUrl": ")" + other + R"("}})",
           R"({"Data": {"AccountPolicyUrl": ")" + other + R"(", "FunctionAppPolicyUrl": 1}})",
           R"({"Data": {"AccountPolicyUrl": "ftp://x/a", "FunctionAppPolicyUrl": ")" + other +
               R"("}})"}) {
    SCOPED_TRACE(answer);
    services.clearFaults();
    services.inject(Service::POLICY_URLS, {.body = answer});
    // A single 403 makes the downloader ask for new URLs (2700) and get the unusable answer
    // (2706). It then tries the old URL again, which works.
    services.inject(Service::SIGNED_URL, {.status = 403, .times = 1});
    expectFetch(NEW_POLICY, {2700, 2706});
  }
  // Shows that the usable half of an answer was not adopted either, which the fetched text alone
  // would not tell.
  EXPECT_THAT(services.requests(Service::SIGNED_URL),
              Each(Field(&Request::target, Not(StartsWith("/signed/other")))));
}

TEST_F(PolicyService, KeepsOnlyHttpUrlsOfASaneLength) {
  const std::string page = services.url("/page?q=");
  // The second URL is a good one throughout, so a refusal can only be due to the first.
  const auto answer = [&](const std::string& url) {
    return R"({"Data": {"AccountPolicyUrl": ")" + url + R"(", "FunctionAppPolicyUrl": ")" + page +
           R"("}})";
  };
  const auto ofLength = [&](size_t length) {
    // `length` is that of the whole URL, and must not be less than that of `page`.
    return page + std::string(length - page.size(), 'a');
  };
  const std::string refused[] = {
      "file:///etc/hosts",   "ftp://127.0.0.1/policy", "gopher://127.0.0.1/policy",
      "javascript:alert(1)", "127.0.0.1/page",         "http:/page",
      "https:page",          ofLength(8'193),          ofLength(64 << 10),
      ofLength(1 << 20),     ofLength(5 << 20)};
  for (const auto& url : refused) {
    SCOPED_TRACE(url.substr(0, 40) + " of " + std::to_string(url.size()));
    services.clearFaults();
    services.inject(Service::POLICY_URLS, {.body = answer(url)});
    // A new downloader for each row, so that both requests for URLs happen every time.
    downloader.reset();
    // Asked when the downloader is made, and once more for the URL that it still lacks.
    expectFetch(FAILED, {2706, 2706});
  }
  EXPECT_THAT(services.requests(Service::OTHER), IsEmpty());
  // The longest that it keeps is fetched as it is, and so is a scheme in capitals, which takes
  // its place once the first has expired.
  const std::string longest = ofLength(8'192);
  services.clearFaults();
  services.inject(Service::POLICY_URLS, {.body = answer(longest)});
  downloader = DownloaderFactory::createDownloader(endpoint, true);
  EXPECT_EQ(downloader->accountPolicy(), "hello\n");
  ASSERT_THAT(services.requests(Service::OTHER), SizeIs(1));
  // Compared whole: a URL of 8192 characters, one less than the shortest that is refused for its
  // length, must arrive uncut.
  EXPECT_EQ(services.requests(Service::OTHER)[0].target, longest.substr(longest.find("/page")));

  services.clearFaults();
  // Replaces the four letters "http" and leaves the rest as it was.
  services.inject(Service::POLICY_URLS, {.body = answer("HTTP" + page.substr(4))});
  services.inject(Service::OTHER, {.status = 403, .times = 1});
  const auto log = logOf(Level::ERROR, [&] { EXPECT_EQ(downloader->accountPolicy(), "hello\n"); });
  EXPECT_EQ(errorCodes(log), Codes{2700});
  // The first fetch, the 403 for the long URL, and the fetch by the URL in capitals.
  ASSERT_THAT(services.requests(Service::OTHER), SizeIs(3));
  EXPECT_EQ(services.requests(Service::OTHER)[2].target, "/page?q=");
}

TEST_F(PolicyService, KnowsTheFunctionByItsOwnerName) {
  // The subscription precedes "+", and the resource group runs from there to the last "-":
  // "a-b-space" gives "a-b". Without a part behind that hyphen the group is still used, with an
  // error; a second "+" or an empty name leaves both parts empty.
  const struct {
    const char* owner;
    std::string path;
    Codes errors;
  } cases[] = {{"s+a-b-space", "s/resourceGroups/a-b"},
               {"s+group", "s/resourceGroups/group", {2804}},
               {"s+group-", "s/resourceGroups/group", {2804}},
               {"s+a-b+c", "/resourceGroups/", {2801}},
               {"", "/resourceGroups/", {2800}}};
  for (const auto& row : cases) {
    setenv("WEBSITE_OWNER_NAME", row.owner, 1);
    const auto log = logOf(
        Level::ERROR, [&] { downloader = DownloaderFactory::createDownloader(endpoint, false); });
    EXPECT_EQ(errorCodes(log), row.errors) << row.owner;
    EXPECT_EQ(downloader->getFunctionId(),
              "/subscriptions/" + row.path +
                  "/providers/Microsoft.Web/sites/checkout/functions/Nimbrovale");
  }
  // Read from the last downloader, whose owner name was empty: region and version do not depend on
  // it.
  EXPECT_EQ(downloader->getRegion(), "westeurope");
  EXPECT_EQ(downloader->getVersion(), "1");
}

}  // namespace
}  // namespace quorvel::test
