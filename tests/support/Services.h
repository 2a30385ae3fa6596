#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/Process.h"

namespace quorvel::test {

// The function that the tests pretend to be.
inline const std::string kAccountId = "123456789012";
inline const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string kRegion = "eu-west-1";
inline const std::string kFunctionName = "checkout";
inline const std::string kFunctionVersion = "$LATEST";
inline const std::string kFunctionId =
    "arn:aws:lambda:eu-west-1:123456789012:function:checkout:$LATEST";
inline const std::string kAzureFunctionId =
    "/subscriptions/sub-1/resourceGroups/shop-group/providers/Microsoft.Web/sites/checkout"
    "/functions/Nimbrovale";

/// The envelope of `policy`, signed by examples/services/sign_policy with the build's key.
std::string sign(const std::string& policy);
/// The same, with the token that binds it to the AWS function of this name.
std::string signFor(const std::string& functionName, const std::string& policy);

enum class Policy { ACCOUNT, FUNCTION, PERSISTENT };
/// OTHER is any other path, which answers 200: something for a function to talk to.
enum class Service { REPORTING, POLICY_URLS, SIGNED_URL, S3, OTHER };

/// A way for a service to misbehave: {.status = 500}, {.action = Fault::HANG, .times = 1}.
struct Fault {
  /// A request that hangs is answered after all by Services::clearFaults().
  enum Action { ANSWER, HANG, RESET, GARBAGE } action = ANSWER;
  int status = 200;
  std::string body;
  std::map<std::string, std::string> headers;
  /// Only for requests whose path contains this.
  std::string path;
  /// Only for that many requests; 0 is for all.
  int times = 0;
};

struct Request {
  std::string method;
  /// The path and the query, as they were sent.
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// 0 when a fault kept the answer back.
  int status;

  /// The name is compared exactly.
  std::optional<std::string> header(const std::string& name) const;
};

/// Runs the stand-ins of examples/services for the length of a test. They check bearer tokens,
/// signed URLs and S3 signatures, and answer 403 to wrong ones.
class Services {
 public:
  /// With HTTPS they listen on port 443 under host names, S3 under the bucket's own, with a
  /// certificate that is added to the CA bundle.
  enum Scheme { HTTP, HTTPS };
  explicit Services(Scheme scheme = HTTP);
  ~Services();

  int port() const { return m_port; }
  std::string url(const std::string& path) const { return m_origin + path; }
  std::string reportEndpoint() const { return url("/reports"); }
  std::string policyEndpoint() const { return url("/policy-urls"); }
  /// What drives them; see examples/services/serve.
  const std::filesystem::path& directory() const { return m_directory; }

  /// The identity and credentials of the function on AWS, and the way to the stand-in S3.
  /// AWS_EXECUTION_ENV is left to the test.
  Environment awsEnvironment() const;
  /// Its identity for the HTTP policy service.
  static Environment azureEnvironment();
  /// Writes the library's configuration file into `libraryDirectory`.
  enum PolicySource { FROM_S3, FROM_POLICY_SERVICE };
  void writeConfiguration(const std::filesystem::path& libraryDirectory,
                          PolicySource source = FROM_S3) const;

  /// Signs `policy` and offers it through both S3 and the policy service.
  void publish(Policy kind, const std::string& policy) const { publishRaw(kind, sign(policy)); }
  void publishRaw(Policy kind, const std::string& bytes) const;
  void withdraw(Policy kind) const;
  void expireSignedUrls();

  /// Of several faults that apply, the one injected first is used.
  void inject(Service service, const Fault& fault);
  void clearFaults() const;
  /// Connections are refused from now on.
  void stop() { m_server->kill(); }

  /// A request is listed before it is answered.
  std::vector<Request> requests(Service service) const;
  /// The "quorvelReport" objects that were accepted, in order.
  std::vector<Json::Value> reports() const;
  /// The same once there are at least `count`; throws when they do not come.
  std::vector<Request> waitForRequests(Service service, size_t count) const;
  std::vector<Json::Value> waitForReports(size_t count) const;
  /// The items under `category` ("file", "host", ...) of all reports so far.
  std::vector<Json::Value> items(const std::string& category) const;
  /// Forgets the requests and reports so far.
  void forget() const;

 private:
  Strings prepareHttps() const;
  std::vector<std::filesystem::path> filesOf(Policy kind) const;

  Scheme m_scheme;
  std::filesystem::path m_directory;
  std::optional<Process> m_server;
  int m_port = 0;
  std::string m_origin;
  int m_serial = 0;
};

}  // namespace quorvel::test
