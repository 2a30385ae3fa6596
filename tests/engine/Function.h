#pragma once

#include <gmock/gmock.h>
#include <unistd.h>

#include <thread>

#include "callbacks/FileCallbacks.h"
#include "callbacks/HostCallbacks.h"
#include "facts/EngineFacts.h"
#include "logger/LoggerThread.h"
#include "os_yux.h"
#include "support/Policies.h"
#include "support/Services.h"

// The test plays a Python function and its agent. None of Python's libraries is loaded, so nothing
// gets patched, and files and connections reach the engine only through the functions below.

namespace quorvel::test {

inline const std::string kLibrary = kScratchDir / "libosyux.so";
inline constexpr char kAttack[] = "../../../etc/passwd";

inline void initialise(const char* environment = "") {
  InitializeZERIV(kLibrary.c_str(), environment);
}

inline void startInvocation(const std::string& requestId = "request-1") {
  HandleBeforeStart(kFunctionId.c_str(), kFunctionName.c_str(), "203.0.113.9", requestId.c_str());
}

/// Returns once the worker has printed, merged or posted all that was queued.
inline void flush() {
  if (const logger::EnginePin engine; engine) engine->transport()->waitForQueueEmpty(30'000);
}

/// The engine gives the worker 100 ms, which on a busy machine is not always enough.
inline void endInvocation() {
  flush();
  HandleBeforeComplete();
}

// Events. Each is true when it was allowed.

inline bool opens(const std::string& path) {
  const int fd = hooks::FileCallbacks::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd >= 0 ? close(fd) == 0 : errno != EACCES;
}

inline bool connectsTo(const std::string& host) {
  const addrinfo hints{.ai_family = AF_INET, .ai_socktype = SOCK_DGRAM};
  addrinfo* found = nullptr;
  const bool isAddress = host.starts_with("127.");
  if ((isAddress ? getaddrinfo : hooks::HostCallbacks::getaddrinfo)(host.c_str(), "9", &hints,
                                                                    &found) != 0) {
    throw std::runtime_error("no address for " + host);
  }
  const int fd = hooks::HostCallbacks::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool connected = hooks::HostCallbacks::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  close(fd);
  freeaddrinfo(found);
  return connected;
}

inline bool calls(const char* action) {
  return HandleApiFilter("request", "data", "s3", action, "arn", "");
}

inline bool requests(const char* method, const char* url) {
  return HandleHTTPFilter("request", "data", method, url, "80", "");
}

inline bool receives(const char* input) { return HandleIoFilter("input", input, ""); }

// Policies.

inline Entry reportAll() { return Entry().with("result", "report").with("type", "request"); }

/// Gives `result` to attacks and to one thing of each kind, and reports other files and calls.
inline Json::Value guarding(const char* result) {
  const Entry deletes = deny("delete", "text", "s3:DeleteBucket").with("type", "request");
  return section("file", result, {deny("secret", "wildcard", "/tmp/secret*"), reportAll()}) +
         section("api", result, {deletes, reportAll()}) +
         section("http", result, {deny("post", "wildcard", "POST|*").with("type", "request")}) +
         section("host", result, {deny("evil", "text", "evil.test")}) +
         section("ip", result, {deny("net", "wildcard", "127.9.*")}) + section("io", result, {});
}

/// Add these to a policy.
inline Json::Value refreshedEvery(int seconds) {
  return json(R"({"update": {"src": "s3", "freq": )" + std::to_string(seconds) + "}}");
}

inline Json::Value reportingAtMost(int invocations, int seconds) {
  Json::Value policy;
  policy["reporting"]["maxInvocationsToReport"] = invocations;
  policy["reporting"]["maxInvocationsTimeWindowSec"] = seconds;
  return policy;
}

inline std::string signedAs(const std::string& version, Json::Value policy) {
  policy["policyVersion"] = version;
  return sign(toText(policy));
}

// What came out.

inline std::string blockMessage(const std::string& what) {
  return "[QUORVEL_ERROR] Quorvel has blocked " + what +
         ". Please see security event on Quorvel Dashboard for details.";
}

inline std::string alertMessage(const std::string& what) {
  return "[QUORVEL_ALERT] Quorvel has detected " + what +
         ". Please see security event on Quorvel Dashboard for details.";
}

inline const std::string kSecretBlocked = blockMessage("an unauthorized access to /tmp/secret");

inline Strings linesStarting(std::string_view start, std::string_view output) {
  Strings lines = linesOf(output);
  std::erase_if(lines, [&](const std::string& line) { return !line.starts_with(start); });
  return lines;
}

inline Strings messagesIn(std::string_view output) { return linesStarting("[QUORVEL_", output); }

/// The main process's records that found no room in the queue for 50 ms. With a healthy service,
/// that takes a machine so busy that the worker does not get to run.
inline int refusedRecords(std::string_view output) {
  return static_cast<int>(linesStarting("@@@WARNING Failed writing to Q.", output).size());
}

/// How many events the items of this category and result stand for.
inline int countOf(const std::vector<Json::Value>& reports, const char* category,
                   const char* result) {
  int count = 0;
  for (const auto& report : reports) {
    for (const auto& item : report[category]) {
      if (item["type"] == result) count += item.get("count", 1).asInt();
    }
  }
  return count;
}

/// Threads that do `work` over and over for as long as this object lives.
class Busy {
 public:
  Busy(int threads, const std::function<void()>& work) {
    while (threads-- > 0) {
      m_threads.emplace_back([this, work](const std::stop_token& stop) {
        for (; !stop.stop_requested(); ++m_rounds) work();
      });
    }
  }

  /// Until they have done it this many times more.
  [[nodiscard]] bool waitForRounds(long count) const {
    return eventually([this, target = m_rounds + count] { return m_rounds >= target; });
  }

 private:
  std::atomic<long> m_rounds = 0;
  std::vector<std::jthread> m_threads;
};

/// One harmless event of every kind. Under guarding(), one file and one call get reported.
inline bool doesOrdinaryWork() {
  const int id = HandleApiFilterChunksStart("response", "s3", "GetObject", "arn");
  return HandleApiFilterChunks(id, "data") && HandleApiFilterChunksComplete(id) &&
         opens("/tmp/data") && calls("GetObject") && requests("GET", "http://good.test/") &&
         connectsTo("127.0.0.2") && receives(R"({"name": "Ada"})");
}

/// A deployed function whose account has a policy without rules or limits.
class FunctionTest : public testing::Test {
 protected:
  FunctionTest() {
    setEnvironment(services.awsEnvironment());
    setEnvironment({{"AWS_EXECUTION_ENV", "AWS_Lambda_python3.8"}});
    services.writeConfiguration(kScratchDir);
    services.publishRaw(Policy::ACCOUNT, signedAs("account", {}));
  }
  ~FunctionTest() override { TerminateZERIV(); }

  void publish(const Json::Value& policy, const std::string& version = "v1") {
    services.publishRaw(Policy::FUNCTION, signedAs(version, policy));
  }

  /// Starts the engine under `policy`, and an invocation.
  void start(const Json::Value& policy) {
    publish(policy);
    initialise();
    startInvocation();
  }

  /// What has been printed since the last call, queued lines included.
  std::string printed() {
    flush();
    return output.take();
  }

  int delivered(const char* category, const char* result) const {
    return countOf(services.reports(), category, result);
  }

  /// The engine is alive and well: it blocks, says so, and delivers both kinds of report.
  void expectAProtectedInvocation() {
    printed();
    services.forget();
    startInvocation("healthy");
    EXPECT_FALSE(opens("/tmp/secret"));
    EXPECT_TRUE(calls("ListBuckets"));
    endInvocation();
    EXPECT_THAT(messagesIn(printed()), testing::ElementsAre(kSecretBlocked));
    EXPECT_EQ(delivered("file", "block"), 1);
    EXPECT_THAT(services.items("api"), testing::Contains(testing::Truly([](const auto& item) {
                  return item["action"] == "ListBuckets" && item["count"] == 1;
                })));
  }

  CapturedOutput output;
  Services services;
};

}  // namespace quorvel::test
