#pragma once

#include <ctime>
#include <list>
#include <map>
#include <string>

#include "BuildSettings.h"

namespace curlpp {
class Easy;
}

namespace quorvel::aws {

/// One GET of one S3 object, signed with AWS Signature Version 4 and conditional on its ETag.
/// All downloads of the process share one transfer handle, and take turns under its mutex.
class S3Helper {
 public:
  static constexpr const char* m_endpointURLName = "QUORVEL_ENDPOINT_URL";
  static constexpr const char* m_scheme = "https://";
  static constexpr const char* m_serviceName = "s3";
  static constexpr const char* m_awsBaseURL = build::kS3BaseDomain;
  static constexpr const char* m_awsRequestVersion = "aws4_request";
  static constexpr const char* m_awsAuthHeaderPrefix = "AWS4-HMAC-SHA256";
  /// In seconds: for one attempt, and for its connection.
  static constexpr int m_operationTimeout = 5;
  static constexpr int m_connectionTimeout = 2;
  static constexpr int m_policyDownloadNumberOfTrials = 2;

  S3Helper(std::string bucket, std::string key, std::string region)
      : m_bucket(std::move(bucket)), m_key(std::move(key)), m_region(std::move(region)) {}

  /// The body of an answer below 400, otherwise an empty text.
  std::string getPolicy();
  /// 0 when no answer arrived.
  long responseCode() const { return m_responseCode; }
  std::string host() const;
  std::string getUrl() const;

  /// Starts libcurl, for the main process and before it has threads that use it.
  static void startup();
  /// Undoes startup() and the downloads since, in the process that made them. A child must leave
  /// alone the connections that it inherited, and a libcurl that its program started.
  static void cleanup();

 private:
  void setHeaders();
  void setDateHeader();
  void setSecurityToken();
  void setAuthHeader();
  void setETagHeader(const std::string& url);

  std::string getCannonicalRequest() const;
  /// The credential scope.
  std::string getCredentials() const;
  std::string getStringToSign() const;
  std::string computeSignature(const std::string& stringToSign) const;

  std::string resource() const;
  std::string getHeaders() const;
  std::string getHeaderKeys() const;
  std::list<std::string> getHeaderList() const;
  static std::string getToken();
  std::string getDate() const;
  std::string getLongDate() const { return getDate(); }
  std::string getShortDate() const { return getDate().substr(0, 8); }

  std::string download(const std::string& url);
  std::string readAnswer(std::string body) const;
  static bool isOperationTimedout(const std::exception& error, const curlpp::Easy& request);
  static bool isConnectionError(const std::exception& error, const curlpp::Easy& request);

  /// Set for good once S3 denies access or cannot be reached. Under the transfer mutex.
  static bool m_skipDownload;

  std::string m_bucket;
  std::string m_key;
  std::string m_region;
  /// In the order in which they are signed and sent.
  std::map<std::string, std::string> m_headers;
  long m_responseCode = 0;
  std::time_t m_now = 0;
};

}  // namespace quorvel::aws
