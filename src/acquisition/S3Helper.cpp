#include "acquisition/S3Helper.h"

#include <unistd.h>

#include <curlpp/Options.hpp>
#include <curlpp/cURLpp.hpp>
#include <mutex>

#include "acquisition/ETagHelper.h"
#include "log/Log.h"
#include "logger/Profiler.h"
#include "net/Transfer.h"
#include "utils/CommonUtils.h"
#include "utils/EnvironmentCache.h"

namespace quorvel::aws {
namespace {

// Held across transfers, so fork() cannot wait for it. A forked child never takes it.
constinit std::mutex g_transferMutex;
utils::Immortal<std::unique_ptr<curlpp::Easy>> g_request;
constinit pid_t g_curlStartedBy = 0;

/// S3's error documents quote the key id or the token that they object to.
std::string withoutCredentials(std::string text) {
  for (const char* name : {"AWS_SESSION_TOKEN", "AWS_SECRET_ACCESS_KEY", "AWS_ACCESS_KEY_ID"}) {
    text = utils::CommonUtils::redact(std::move(text), utils::EnvironmentCache::getEnv(name, true));
  }
  return text;
}

}  // namespace

constinit bool S3Helper::m_skipDownload = false;

void S3Helper::startup() {
  if (g_curlStartedBy == getpid()) return;
  if (curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK) g_curlStartedBy = getpid();
}

void S3Helper::cleanup() {
  YUX_DEBUG(100);
  if (g_curlStartedBy != getpid()) return;
  g_curlStartedBy = 0;
  const std::lock_guard turn(g_transferMutex);
  g_request->reset();
  curlpp::terminate();
}

std::string S3Helper::download(const std::string& url) {
  const profiler::Profiler scope("S3Helper", "download");
  const std::lock_guard turn(g_transferMutex);
  if (m_skipDownload) return {};
  startup();
  if (!*g_request) *g_request = std::make_unique<curlpp::Easy>();
  curlpp::Easy& request = **g_request;

  int timeout = m_operationTimeout;
  for (int attempt = 0; attempt < m_policyDownloadNumberOfTrials; ++attempt) {
    try {
      request.setOpt(curlpp::options::HttpHeader(getHeaderList()));
      request.setOpt(curlpp::options::HeaderFunction(
          [etags = ETagHelper(url)](const char* data, size_t size, size_t count) {
            return etags.headerCallback(data, size, count);
          }));
      std::string body;
      m_responseCode = net::perform(request, url, timeout, m_connectionTimeout, body);
      return readAnswer(std::move(body));
    } catch (const curlpp::LogicError& error) {
      YUX_ERROR(1) << error.what();
      break;
    } catch (const net::RefusedRedirect& refusal) {
      m_responseCode = refusal.status();
      YUX_ERROR(6) << refusal.what();
      // The redirect may have brought an ETag, of nothing that was read.
      ETagHelper::resetEtag(url);
      break;
    } catch (const curlpp::RuntimeError& error) {
      if (isConnectionError(error, request)) {
        YUX_ERROR(4) << "Failed to connect to YUX bucket. This is likely to happen if the lambda "
                        "function is inside a VPC. For lambda function inside a VPC please ensure "
                        "S3 is accessible from lambda function";
        m_skipDownload = true;
        break;
      }
      // The headers may have brought the ETag of a body that never arrived.
      ETagHelper::resetEtag(url);
      if (!isOperationTimedout(error, request)) {
        YUX_ERROR(2) << net::failureText(error);
        break;
      }
      YUX_ERROR(5) << "Download operation has been exit with timeout ";
      timeout = m_operationTimeout - m_connectionTimeout;
    }
  }
  return {};
}

std::string S3Helper::readAnswer(std::string body) const {
  if (m_responseCode < 400) {
    YUX_DEBUG(109) << m_responseCode;
    return body;
  }
  if (m_responseCode == 403) {
    YUX_ERROR(3) << "This lambda function is not authorised to access YUX S3 bucket";
    m_skipDownload = true;
  } else {
    YUX_ERROR(0) << m_responseCode;
    YUX_DEBUG(102) << withoutCredentials(std::move(body));
  }
  return {};
}

namespace {

bool timedOut(const std::exception& error) {
  const auto* failure = dynamic_cast<const curlpp::LibcurlRuntimeError*>(&error);
  return failure && failure->whatCode() == CURLE_OPERATION_TIMEDOUT;
}

/// How far a transfer that failed had come.
struct Reached {
  bool resolved = false;
  /// To the server, or to the proxy in between.
  bool tcpConnected = false;
};

// libcurl gives the connect time only once TCP, TLS and a proxy's CONNECT are all done, so a
// peer that accepts and then says nothing shows no connect time, as one that never accepted
// does. The address and the local port are filled in once the TCP connect (to the server or
// to the proxy) has completed, and on a connection that is used again; a connect that never
// completed leaves both empty, and so does a name that was never found.
Reached reachedBy(const curlpp::Easy& request) {
  curl_off_t resolved = 0;
  const char* address = nullptr;
  long localPort = 0;
  curl_easy_getinfo(request.getHandle(), CURLINFO_NAMELOOKUP_TIME_T, &resolved);
  curl_easy_getinfo(request.getHandle(), CURLINFO_PRIMARY_IP, &address);
  curl_easy_getinfo(request.getHandle(), CURLINFO_LOCAL_PORT, &localPort);
  return {.resolved = resolved > 0, .tcpConnected = address && *address && localPort > 0};
}

}  // namespace

// libcurl has one code for all its time-outs, and words them differently in every release, so
// the stage that the transfer reached tells them apart.
bool S3Helper::isOperationTimedout(const std::exception& error, const curlpp::Easy& request) {
  return timedOut(error) && reachedBy(request).tcpConnected;
}

// Only a TCP connect that timed out after the name was found says that S3 cannot be reached
// from here. A resolver that was slow this time may answer the next, and a peer that took the
// connection and stalled (in TLS, or a proxy in CONNECT) may answer the next time too.
bool S3Helper::isConnectionError(const std::exception& error, const curlpp::Easy& request) {
  const Reached reached = reachedBy(request);
  return timedOut(error) && reached.resolved && !reached.tcpConnected;
}

}  // namespace quorvel::aws
