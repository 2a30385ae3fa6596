// How S3Helper addresses and signs its request.

#include <curlpp/cURLpp.hpp>
#include <stdexcept>
#include <vector>

#include "acquisition/ETagHelper.h"
#include "acquisition/S3Helper.h"
#include "log/Log.h"
#include "net/LibCurl.h"
#include "net/Transfer.h"
#include "utils/CommonUtils.h"
#include "utils/CryptoHelper.h"
#include "utils/EnvironmentCache.h"

namespace quorvel::aws {
namespace {

using crypto::ByteBuffer;
using crypto::CryptoHelper;
using utils::CommonUtils;
using utils::EnvironmentCache;

constexpr char kEmptyPayloadHash[] =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kAuthorization[] = "Authorization";
constexpr char kSecurityToken[] = "x-amz-security-token";

/// A header as a log line may show it.
std::string loggable(const std::string& name, const std::string& value) {
  return net::headerLine(name, name == kAuthorization || name == kSecurityToken ? "" : value);
}

}  // namespace

std::string S3Helper::getPolicy() {
  // The signature needs libcurl too, for escaping.
  if (!net::openLibcurl()) return {};
  m_now = std::time(nullptr);
  setHeaders();
  try {
    setAuthHeader();
  } catch (const std::runtime_error&) {
    // curlpp::escape() without libcurl's curl_escape(), whose absence error 2704 has told.
    return {};
  }
  const std::string url = getUrl();
  setETagHeader(url);
  return download(url);
}

void S3Helper::setHeaders() {
  m_headers = {{"host", host()}, {"x-amz-content-sha256", kEmptyPayloadHash}};
  setDateHeader();
  setSecurityToken();
}

void S3Helper::setDateHeader() { m_headers["x-amz-date"] = getLongDate(); }

void S3Helper::setSecurityToken() {
  if (std::string token = getToken(); token.empty()) {
    YUX_DEBUG(105);
  } else {
    m_headers[kSecurityToken] = std::move(token);
  }
}

// The credentials are read afresh for each request, since the platform rotates them.
void S3Helper::setAuthHeader() {
  const std::string signature = computeSignature(getStringToSign());
  std::string value = std::string(m_awsAuthHeaderPrefix) +
                      " Credential=" + EnvironmentCache::getEnv("AWS_ACCESS_KEY_ID", true) + "/" +
                      getCredentials() + ", SignedHeaders=" + getHeaderKeys() +
                      ", Signature=" + signature;
  m_headers[kAuthorization] = std::move(value);
}

void S3Helper::setETagHeader(const std::string& url) {
  const std::string etag = ETagHelper::etag(url);
  YUX_DEBUG(etag.empty() ? 107 : 108) << etag;
  if (!etag.empty()) m_headers["If-None-Match"] = etag;
}

std::string S3Helper::getCannonicalRequest() const {
  return CommonUtils::join(
      {"GET", resource(), "", getHeaders(), "", getHeaderKeys(), kEmptyPayloadHash}, "\n");
}

std::string S3Helper::getCredentials() const {
  return CommonUtils::join({getShortDate(), m_region, m_serviceName, m_awsRequestVersion}, "/");
}

std::string S3Helper::getStringToSign() const {
  return CommonUtils::join({m_awsAuthHeaderPrefix, getLongDate(), getCredentials(),
                            CryptoHelper::sha256HashString(getCannonicalRequest())},
                           "\n");
}

std::string S3Helper::computeSignature(const std::string& stringToSign) const {
  auto key = std::make_unique<ByteBuffer>("AWS4" +
                                          EnvironmentCache::getEnv("AWS_SECRET_ACCESS_KEY", true));
  const std::string steps[] = {getShortDate(), m_region, m_serviceName, m_awsRequestVersion,
                               stringToSign};
  for (const auto& step : steps) key = CryptoHelper::sha256HMAC(ByteBuffer(step), *key);
  return key->hexEncoded();
}

std::string S3Helper::host() const {
  const std::string region = m_region == "us-east-1" ? "" : "-" + m_region;
  return m_bucket + "." + m_serviceName + region + "." + m_awsBaseURL;
}

std::string S3Helper::resource() const { return "/" + curlpp::escape(m_key); }

std::string S3Helper::getUrl() const {
  const std::string endpoint = EnvironmentCache::getEnv(m_endpointURLName, false);
  std::string url = (endpoint.empty() ? m_scheme + host() : endpoint) + "/" + m_key;
  if (!endpoint.empty()) YUX_DEBUG(101) << url;
  return url;
}

std::string S3Helper::getHeaders() const {
  std::vector<std::string> lines;
  std::vector<std::string> shown;
  for (const auto& [name, value] : m_headers) {
    lines.push_back(net::headerLine(name, value));
    shown.push_back(loggable(name, value));
  }
  YUX_DEBUG(103) << CommonUtils::join(shown, "\n");
  return CommonUtils::join(lines, "\n");
}

std::string S3Helper::getHeaderKeys() const {
  std::vector<std::string> names;
  names.reserve(m_headers.size());
  for (const auto& header : m_headers) names.push_back(header.first);
  return CommonUtils::join(names, ";");
}

std::list<std::string> S3Helper::getHeaderList() const {
  std::list<std::string> lines;
  for (const auto& [name, value] : m_headers) {
    YUX_DEBUG(104) << loggable(name, value);
    lines.push_back(net::headerLine(name, value));
  }
  return lines;
}

std::string S3Helper::getToken() { return EnvironmentCache::getEnv("AWS_SESSION_TOKEN", true); }

std::string S3Helper::getDate() const {
  std::string date = CommonUtils::formatUtc(m_now);
  std::erase_if(date, [](char c) { return c == '-' || c == ':'; });
  return date;
}

}  // namespace quorvel::aws
