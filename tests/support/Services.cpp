#include "support/Services.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

constexpr char kHostName[] = "services.test";
constexpr char kAccessKey[] = "TESTACCESSKEYID";
constexpr char kSecretKey[] = "test/secret+access+key";
constexpr char kSessionToken[] = "test/session+token==";

std::string tool(const char* name) { return kSourceDir / "examples/services" / name; }
std::string signingKey() { return kBuildDir / "throwaway-key.pem"; }
std::string bucket() { return "quorvel-yux-" + kAccountId; }

// The names follow the order of `Service`, so SIGNED_URL, with the value 2, gives "signed-url".
// Fault files and the request log use the same names, so a change has to reach the server too.
const char* nameOf(Service service) {
  constexpr const char* kNames[] = {"reporting", "policy-urls", "signed-url", "s3", "other"};
  return kNames[static_cast<size_t>(service)];
}

// The number keeps apart several `Services` in one process: the first gets services-1, the next
// services-2.
fs::path freshDirectory() {
  static int count = 0;
  return kScratchDir / ("services-" + std::to_string(++count));
}

std::vector<Json::Value> readJsonLines(const fs::path& path) {
  std::vector<Json::Value> values;
  for (const auto& line : linesOf(readFile(path))) values.push_back(json(line));
  return values;
}

// `read` runs again for each poll and once more for the result, which may therefore hold more than
// `count` entries.
template <typename Read>
auto waitForCount(size_t count, const char* what, Read read) {
  if (!eventually([&] { return read().size() >= count; })) {
    throw std::runtime_error("waited for " + std::to_string(count) + ' ' + what + ", but got " +
                             std::to_string(read().size()));
  }
  return read();
}

}  // namespace

// The policy goes in through standard input and the envelope comes out on standard output. A
// signing tool that fails makes `outputOf` throw, with its error text.
std::string sign(const std::string& policy) {
  return outputOf({tool("sign_policy"), signingKey()}, policy);
}

std::string signFor(const std::string& functionName, const std::string& policy) {
  return outputOf({tool("sign_policy"), signingKey(), "--for-function", kAccountId, kUuid, kRegion,
                   functionName, kFunctionVersion},
                  policy);
}

std::optional<std::string> Request::header(const std::string& name) const {
  // The first match wins when a header was sent more than once.
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

Services::Services(Scheme scheme) : m_scheme(scheme), m_directory(freshDirectory()) {
  Json::Value credentials;
  credentials["access_key"] = kAccessKey;
  credentials["secret_key"] = kSecretKey;
  credentials["token"] = kSessionToken;
  writeFile(m_directory / "credentials.json", toText(credentials));
  fs::copy_file(kBuildDir / "throwaway-key.pub.pem", m_directory / "public-key.pem");

  Strings command = {tool("serve"), m_directory};
  if (scheme == HTTPS) std::ranges::copy(prepareHttps(), std::back_inserter(command));
  m_server.emplace(command);
  // Waits for the end of the line and not just for some output, or a port could be read with
  // digits still to come. When the server exits first, the wait ends early and its error text goes
  // into the exception.
  if (!m_server->waitFor("\n")) throw std::runtime_error("no services: " + m_server->err());
  m_port = std::stoi(m_server->out());
  // The HTTPS origin needs no port, as `prepareHttps` asks for 443, the default of that scheme.
  m_origin = scheme == HTTPS ? std::string("https://") + kHostName
                             : "http://127.0.0.1:" + std::to_string(m_port);
}

// Any text on the server's standard error fails the test, even when all its answers were as
// expected. The server itself is killed afterwards, when `m_server` is destroyed.
Services::~Services() { EXPECT_EQ(m_server->err(), "") << "the stand-in services broke"; }

// Returns the extra arguments for the server. One certificate covers both host names, and the
// hosts entries lead both to this machine. The caller needs the right to write below /etc.
Strings Services::prepareHttps() const {
  const std::string bucketHost = bucket() + ".s3." OSYUX_S3_BASE_DOMAIN;
  const std::string certificate = m_directory / "certificate.pem";
  const std::string key = m_directory / "certificate-key.pem";
  // With -noenc the key is stored without a passphrase, so nothing prompts for one.
  outputOf({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-noenc", "-subj", "/CN=stand-in", "-addext",
            std::string("subjectAltName=DNS:") + kHostName + ",DNS:" + bucketHost, "-keyout", key,
            "-out", certificate});
  appendToFile("/etc/ssl/certs/ca-certificates.crt", readFile(certificate));
  appendToFile("/etc/hosts", "127.0.0.1 " + bucketHost + "\n127.0.0.1 " + kHostName + '\n');
  return {"--port", "443", "--https", certificate, key};
}

Environment Services::awsEnvironment() const {
  Environment variables = {{"QUORVEL_YUX_CUSTOMER_ACCOUNT_ID", kAccountId + ':' + kUuid},
                           {"AWS_REGION", kRegion},
                           {"AWS_LAMBDA_FUNCTION_NAME", kFunctionName},
                           {"AWS_LAMBDA_FUNCTION_VERSION", kFunctionVersion},
                           {"AWS_ACCESS_KEY_ID", kAccessKey},
                           {"AWS_SECRET_ACCESS_KEY", kSecretKey},
                           {"AWS_SESSION_TOKEN", kSessionToken}};
  if (m_scheme == HTTP) variables["QUORVEL_ENDPOINT_URL"] = m_origin;
  return variables;
}

// The parts sub-1, shop-group and checkout occur in `kAzureFunctionId` as well, so they have to
// change together.
Environment Services::azureEnvironment() {
  return {{"WEBSITE_OWNER_NAME", "sub-1+shop-group-WestEuropewebspace"},
          {"Location", "West Europe"},
          {"APPSETTING_WEBSITE_SITE_NAME", kFunctionName}};
}

void Services::writeConfiguration(const fs::path& libraryDirectory, PolicySource source) const {
  Json::Value file;
  file["NIMBROVALE_YUX_REPORT_ENDPOINT"] = reportEndpoint();
  if (source == FROM_POLICY_SERVICE) file["NIMBROVALE_YUX_POLICY_ENDPOINT"] = policyEndpoint();
  writeFile(libraryDirectory / "nimbrovale-yux-config.json", toText(file));
}

// One file for each way a policy is offered. Both arrays follow the order of `Policy`: ACCOUNT
// gives policies/account and, below s3, quorvel-yux-123456789012/account.
std::vector<fs::path> Services::filesOf(Policy kind) const {
  const std::string names[] = {"account", "function", "persistent"};
  const std::string keys[] = {"account", kFunctionId + ':' + kUuid, kFunctionId + ":persistent"};
  const auto index = static_cast<size_t>(kind);
  return {m_directory / "policies" / names[index], m_directory / "s3" / bucket() / keys[index]};
}

// Writes the bytes as they are, without signing, so a test can also offer a broken envelope.
void Services::publishRaw(Policy kind, const std::string& bytes) const {
  for (const auto& file : filesOf(kind)) writeFile(file, bytes);
}

void Services::withdraw(Policy kind) const {
  // Removing a file that does not exist is no error, so a policy that was not published can be
  // withdrawn too.
  for (const auto& file : filesOf(kind)) fs::remove(file);
}

void Services::expireSignedUrls() {
  // The serial number only grows, so the secret differs from those written before.
  writeFile(m_directory / "url-secret", std::to_string(++m_serial));
}

void Services::inject(Service service, const Fault& fault) {
  // In the order of `Fault::Action`, whose value is the index.
  constexpr const char* kActions[] = {"answer", "hang", "reset", "garbage"};
  Json::Value file;
  file["service"] = nameOf(service);
  file["action"] = kActions[fault.action];
  file["status"] = fault.status;
  file["body"] = fault.body;
  file["path"] = fault.path;
  for (const auto& [name, value] : fault.headers) file["headers"][name] = value;
  // Left out for 0, which stands for no limit.
  if (fault.times > 0) file["times"] = fault.times;
  // Names of one length sort by age.
  const std::string name = std::to_string(100000 + ++m_serial) + ".json";
  // Without the added 100000, 10.json would sort before 9.json. Gaps in the numbers, left by
  // `expireSignedUrls`, do not matter.
  writeFile(m_directory / "faults" / name, toText(file));
}

void Services::clearFaults() const {
  // Does nothing if the directory exists. Without it the iterator would throw when no fault had
  // been injected yet.
  fs::create_directory(m_directory / "faults");
  for (const auto& file : fs::directory_iterator(m_directory / "faults")) fs::remove(file);
}

std::vector<Request> Services::requests(Service service) const {
  std::vector<Request> found;
  for (const auto& entry : readJsonLines(m_directory / "requests.jsonl")) {
    if (entry["service"] != nameOf(service)) continue;
    Request& request = found.emplace_back(Request{.method = entry["method"].asString(),
                                                  .target = entry["target"].asString(),
                                                  .body = entry["body"].asString(),
                                                  .status = entry["status"].asInt()});
    // Each header is a pair of name and value in an array, which keeps repeated names and their
    // order.
    for (const auto& header : entry["headers"]) {
      request.headers.emplace_back(header[0].asString(), header[1].asString());
    }
  }
  return found;
}

std::vector<Json::Value> Services::reports() const {
  return readJsonLines(m_directory / "reports.jsonl");
}

// `count` includes the requests already logged, so call `forget` first to wait for new ones alone.
std::vector<Request> Services::waitForRequests(Service service, size_t count) const {
  return waitForCount(count, "requests", [&] { return requests(service); });
}

std::vector<Json::Value> Services::waitForReports(size_t count) const {
  return waitForCount(count, "reports", [&] { return reports(); });
}

std::vector<Json::Value> Services::items(const std::string& category) const {
  std::vector<Json::Value> found;
  for (const auto& report : reports()) {
    // A report without this category adds nothing, as a missing member of a const value reads as
    // null and has no elements.
    for (const auto& item : report[category]) found.push_back(item);
  }
  return found;
}

// Clears the logs alone; policies and faults stay as they are.
void Services::forget() const {
  fs::remove(m_directory / "requests.jsonl");
  fs::remove(m_directory / "reports.jsonl");
}

}  // namespace quorvel::test
