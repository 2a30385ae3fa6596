#pragma once

#include <curlpp/Easy.hpp>
#include <list>
#include <memory>
#include <string>

namespace quorvel::net {

/// One request to the reporting or the policy service, with no retry. Used by the thread that
/// created it.
class HTTPEndpoint : public curlpp::Easy {
 public:
  /// In seconds: for the whole transfer, and for the connection.
  static constexpr int m_operationTimeout = 5;
  static constexpr int m_connectionTimeout = 2;

  /// Null when libcurl cannot be opened, which the caller takes for a failed request.
  static std::unique_ptr<HTTPEndpoint> create(const std::string& url, const std::string& functionId,
                                              bool noAuthHeaders);

  /// True for a status below 400.
  bool post(const std::string& body);
  /// The body of an answer below 400, otherwise an empty text.
  std::string get();
  /// 0 when no answer arrived.
  long responseCode() const { return m_responseCode; }
  /// Whether the last request was answered below 400, and not by a redirect that was refused.
  bool answered() const { return m_answered; }

  /// The function id of the engine's invocation context, if there is one.
  static std::string getFunctionId();

 private:
  HTTPEndpoint(std::string url, std::string functionId, bool noAuthHeaders);

  /// A GET without `postBody`.
  bool sendRequest(const std::string* postBody);
  std::string withoutSecrets(const std::string& answer) const;

  static std::list<std::string> getAuthHeaders(const std::string& functionId);
  static std::string getAuthHeader(const std::string& functionId);
  static std::string getFunctionIdHeader(const std::string& functionId);
  static std::string getYuxUuidHeader(const std::string& value);
  static std::string getHttpHeader(const std::string& name, const std::string& value);
  static std::string getAuthToken(const std::string& functionId);
  static std::string getPostBody(const std::string& body) { return body; }

  std::string m_url;
  std::string m_functionId;
  std::string m_response;
  long m_responseCode = 0;
  bool m_answered = false;
  bool m_noAuthHeaders;
};

}  // namespace quorvel::net
