#include "net/HTTPEndpoint.h"

#include <curlpp/Options.hpp>

#include "BuildSettings.h"
#include "facts/EngineFacts.h"
#include "log/Log.h"
#include "net/LibCurl.h"
#include "net/Transfer.h"
#include "utils/CommonUtils.h"
#include "utils/CryptoHelper.h"

namespace quorvel::net {
namespace {

using utils::CommonUtils;

std::string bearerToken(const std::string& functionId) {
  return crypto::CryptoHelper::sha256HashString(build::kPolicyPublicKey + functionId);
}

}  // namespace

std::unique_ptr<HTTPEndpoint> HTTPEndpoint::create(const std::string& url,
                                                   const std::string& functionId,
                                                   bool noAuthHeaders) {
  // Without libcurl there is no handle to make.
  if (!openLibcurl()) return nullptr;
  return std::unique_ptr<HTTPEndpoint>(new HTTPEndpoint(url, functionId, noAuthHeaders));
}

HTTPEndpoint::HTTPEndpoint(std::string url, std::string functionId, bool noAuthHeaders)
    : m_url(std::move(url)), m_functionId(std::move(functionId)), m_noAuthHeaders(noAuthHeaders) {}

bool HTTPEndpoint::post(const std::string& body) { return sendRequest(&body); }

std::string HTTPEndpoint::get() { return sendRequest(nullptr) ? m_response : ""; }

bool HTTPEndpoint::sendRequest(const std::string* postBody) {
  if (m_url.empty()) return false;
  if (m_functionId.empty()) {
    YUX_DEBUG(4303);
    return false;
  }

  std::string answer;
  m_answered = false;
  try {
    if (postBody) {
      setOpt(curlpp::options::PostFields(getPostBody(*postBody)));
      setOpt(curlpp::options::PostFieldSize(static_cast<long>(postBody->size())));
    }
    if (!m_noAuthHeaders) setOpt(curlpp::options::HttpHeader(getAuthHeaders(m_functionId)));
    m_responseCode = net::perform(*this, m_url, m_operationTimeout, m_connectionTimeout, answer);
  } catch (const curlpp::LogicError& error) {
    YUX_ERROR(2702) << error.what();
    return false;
  } catch (const RefusedRedirect& refusal) {
    // The answer was the redirect, and nothing was delivered or fetched.
    m_responseCode = refusal.status();
    YUX_ERROR(2705) << refusal.what();
    return false;
  } catch (const curlpp::RuntimeError& error) {
    YUX_ERROR(2703) << failureText(error);
    return false;
  }

  if (m_responseCode < 400) {
    m_response = std::move(answer);
    m_answered = true;
    return true;
  }
  if (m_responseCode == 403) {
    YUX_ERROR(2700) << "Authorization failed for http endpoint";
  } else {
    YUX_ERROR(2701) << m_responseCode;
    YUX_DEBUG(4302) << withoutSecrets(answer);
  }
  return false;
}

// Error pages like to quote the request: our token, or the signature in a signed URL's query.
std::string HTTPEndpoint::withoutSecrets(const std::string& answer) const {
  std::string text = CommonUtils::redact(answer, bearerToken(m_functionId));
  if (const size_t query = m_url.find('?'); query != std::string::npos) {
    for (const auto& parameter : CommonUtils::split(m_url.substr(query + 1), '&')) {
      text = CommonUtils::redact(std::move(text), parameter);
    }
  }
  return text;
}

std::list<std::string> HTTPEndpoint::getAuthHeaders(const std::string& functionId) {
  return {getHttpHeader("Content-Type", "application/json"), getAuthHeader(functionId),
          getFunctionIdHeader(functionId), getYuxUuidHeader("")};
}

std::string HTTPEndpoint::getAuthHeader(const std::string& functionId) {
  return getHttpHeader("Authorization", "Bearer " + getAuthToken(functionId));
}

std::string HTTPEndpoint::getFunctionIdHeader(const std::string& functionId) {
  return getHttpHeader("ResourceId", functionId);
}

std::string HTTPEndpoint::getYuxUuidHeader(const std::string& value) {
  return getHttpHeader("yuxuuid", value);
}

std::string HTTPEndpoint::getHttpHeader(const std::string& name, const std::string& value) {
  return headerLine(name, value);
}

std::string HTTPEndpoint::getAuthToken(const std::string& functionId) {
  YUX_DEBUG(4305) << functionId;
  return bearerToken(functionId);
}

std::string HTTPEndpoint::getFunctionId() {
  const logger::EnginePin engine;
  const auto id = engine ? engine->invokedFunctionId() : std::nullopt;
  if (!id) YUX_DEBUG(4304);
  return id.value_or("");
}

}  // namespace quorvel::net
