#include "acquisition/HttpDownloader.h"

#include <cctype>

#include "log/Log.h"
#include "net/HTTPEndpoint.h"
#include "utils/CommonUtils.h"
#include "utils/JsonScanner.h"
#include "utils/Lock.h"

namespace quorvel::policy {

using net::HTTPEndpoint;
using utils::CommonUtils;
using utils::Lock;
using utils::LockId;

utils::Immortal<std::string> HttpDownloader::m_accountPolicyUrl,
    HttpDownloader::m_functionPolicyUrl, HttpDownloader::m_functionPersistentPolicyUrl;

constinit std::array<bool, 3> HttpDownloader::m_received{};

std::unique_ptr<BaseDownloader> HttpDownloader::create(const std::string& policyEndpoint,
                                                       bool isMainProcess) {
  return std::unique_ptr<BaseDownloader>(new HttpDownloader(policyEndpoint, isMainProcess));
}

void HttpDownloader::init() {
  BaseDownloader::init();
  // A child reads the shared files, and its program is waiting to start.
  if (m_isMainProcess) fetchSignedUrls(false);
}

// The owner name reads "<subscription>+<resource group>-<web space>".
void HttpDownloader::setAccountId() {
  const std::string owner = readVariable("WEBSITE_OWNER_NAME", 2800);
  if (owner.empty()) return;
  YUX_DEBUG(4600) << owner;
  const auto parts = CommonUtils::split(owner, '+');
  if (parts.size() != 2) {
    YUX_ERROR(2801) << parts.size() << owner;
    return;
  }
  m_accountId = parts[0];
  YUX_DEBUG(4601) << m_accountId;
  setResourceGroup(parts[1]);
}

void HttpDownloader::setResourceGroup(const std::string& text) {
  const size_t dash = text.rfind('-');
  if (dash == std::string::npos) {
    YUX_ERROR(2804) << text;
  } else if (dash + 1 == text.size()) {
    YUX_ERROR(2804) << text << dash;
  }
  m_resourceGroup = text.substr(0, dash);
  YUX_DEBUG(4606) << m_resourceGroup << dash;
}

void HttpDownloader::setRegion() {
  std::string location = readVariable("Location", 2802);
  if (location.empty()) return;
  YUX_DEBUG(4602) << location;
  std::erase_if(location, [](unsigned char c) { return std::isspace(c) != 0; });
  m_region = CommonUtils::toLower(location);
  YUX_DEBUG(4603) << m_region;
}

void HttpDownloader::setFunctionName() {
  m_functionName = readVariable("APPSETTING_WEBSITE_SITE_NAME", 2803);
  if (!m_functionName.empty()) YUX_DEBUG(4604) << m_functionName;
}

void HttpDownloader::setFunctionId() {
  m_functionId = "/subscriptions/" + m_accountId + "/resourceGroups/" + m_resourceGroup +
                 "/providers/Microsoft.Web/sites/" + m_functionName + "/functions/Nimbrovale";
  YUX_DEBUG(4605) << m_functionId;
}

bool HttpDownloader::singnedUrlAvailable() {
  const Lock lock(LockId::SIGNED_URLS);
  return !m_accountPolicyUrl->empty() && !m_functionPolicyUrl->empty();
}

void HttpDownloader::fetchSignedUrls(bool force) const {
  if (!force && singnedUrlAvailable()) return;
  YUX_DEBUG(4610) << m_policyEndpoint << m_functionId;
  const auto endpoint = HTTPEndpoint::create(m_policyEndpoint, m_functionId, false);
  const std::string answer = endpoint ? endpoint->get() : "";
  YUX_DEBUG(4611);
  // A failed request, a refused redirect or an answer of 400 or more has said why already.
  if (!parseUrlData(answer) && endpoint && endpoint->answered()) {
    YUX_ERROR(2706) << endpoint->responseCode() << ' ' << answer.size();
  }
}

// The answer comes from a service and is read without a tree, which the bulk of an answer that
// is not what it should be could make many times its size. Of a member named twice, the last
// counts, as it would in a tree.
bool HttpDownloader::parseUrlData(const std::string& answer) {
  using Kind = utils::JsonScanner::Kind;
  Kind root = Kind::NUL;
  Kind data = Kind::NUL;
  std::string urls[3];
  const auto visit = [&](utils::JsonScanner::Path path, Kind kind, std::string& text) {
    if (path.empty()) {
      root = kind;
    } else if (path[0].inObject && path[0].key == m_signedUrlRootKey) {
      if (path.size() == 1) {
        data = kind;
        for (auto& url : urls) url.clear();
      } else if (path.size() == 2 && path[1].inObject && kind == Kind::STRING) {
        const std::string& key = path[1].key;
        const size_t which = key == m_accountPolicyUrlKey              ? 0
                             : key == m_functionPolicyUrlKey           ? 1
                             : key == m_functionPersistentPolicyUrlKey ? 2
                                                                       : std::size(urls);
        if (which < std::size(urls)) {
          // Refused before it is kept or handed on, each of which copies it.
          if (!isSignedUrl(text)) return false;
          urls[which] = std::move(text);
        }
      } else if (path.size() == 2 && path[1].inObject) {
        // A member that is not a text counts as none, and so does any earlier one of its name.
        const std::string& key = path[1].key;
        if (key == m_accountPolicyUrlKey) urls[0].clear();
        if (key == m_functionPolicyUrlKey) urls[1].clear();
        if (key == m_functionPersistentPolicyUrlKey) urls[2].clear();
      }
    }
    return true;
  };
  // As deep as a tree would be read.
  constexpr size_t kDeepest = 1000;
  // Three URLs and a few members more. A longer answer holds a URL that would be refused, or bulk
  // that is no URL, and decoding its texts would cost their size once more.
  constexpr size_t kLongestAnswer = 8 * kMaxSignedUrlSize;
  if (answer.empty() || answer.size() > kLongestAnswer ||
      utils::JsonScanner(answer, kDeepest).scan(visit) != utils::JsonScanner::Result::VALID) {
    YUX_DEBUG(4608);
    return false;
  }
  // Until an answer names both URLs that every process needs, the earlier ones serve.
  if (root != Kind::OBJECT || data != Kind::OBJECT || urls[0].empty() || urls[1].empty()) {
    YUX_DEBUG(4609);
    return false;
  }
  {
    const Lock lock(LockId::SIGNED_URLS);
    *m_accountPolicyUrl = std::move(urls[0]);
    *m_functionPolicyUrl = std::move(urls[1]);
    *m_functionPersistentPolicyUrl = std::move(urls[2]);
  }
  YUX_DEBUG(4613);
  return true;
}

// A signed URL is a few hundred bytes. One of megabytes would be copied several times on its way
// to libcurl, which refuses it in the end; one of another scheme is nothing that we fetch. Empty
// is no URL, which the caller judges.
bool HttpDownloader::isSignedUrl(const std::string& url) {
  if (url.empty()) return true;
  if (url.size() > kMaxSignedUrlSize) return false;
  const std::string scheme = CommonUtils::toLower(url.substr(0, url.find(':')));
  return (scheme == "http" || scheme == "https") && url.compare(scheme.size(), 3, "://") == 0;
}

std::string HttpDownloader::getPolicyUrl(types::POLICY_TYPE type) {
  switch (const Lock lock(LockId::SIGNED_URLS); type) {
    case types::ACCOUNT_POLICY: return *m_accountPolicyUrl;
    case types::FUNCTION_POLICY: return *m_functionPolicyUrl;
    case types::PERSISTENT_POLICY: return *m_functionPersistentPolicyUrl;
  }
  YUX_DEBUG(4607) << type;
  return {};
}

std::string HttpDownloader::fetchPolicy(types::POLICY_TYPE type) {
  std::string body;
  const auto fetch = [&] {
    const auto endpoint = HTTPEndpoint::create(getPolicyUrl(type), m_functionId, true);
    if (!endpoint) return 0L;
    body = endpoint->get();
    return endpoint->responseCode();
  };

  if (getPolicyUrl(type).empty()) fetchSignedUrls(true);
  long status = fetch();
  if (status == 403) {
    // The URL's signature has expired.
    YUX_DEBUG(4612);
    fetchSignedUrls(true);
    status = fetch();
  }

  if (status == 304 && !m_received[type]) {
    // The service is not asked conditionally, so it can only mean a policy that it sent before.
    YUX_ERROR(1204) << type;
    m_state = FAILED;
  } else if (status == 304) {
    m_state = NOT_MODIFIED;
  } else if (status >= 400) {
    m_state = status == 404 ? NOT_FOUND : FAILED;
  } else if (body.empty()) {
    YUX_DEBUG(4614);
    // Without an answer, or with a redirect that was refused, the endpoint has said why already.
    if (status >= 200 && status < 300) YUX_ERROR(1203) << status << ' ' << type;
    m_state = FAILED;
  } else {
    YUX_DEBUG(4615) << status << body;
    m_state = NEW_POLICY;
    m_received[type] = true;
  }
  return body;
}

}  // namespace quorvel::policy
