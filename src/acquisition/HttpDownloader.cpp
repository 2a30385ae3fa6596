#include "acquisition/HttpDownloader.h"

#include <cctype>

#include "logger/HTTPEndpoint.h"
#include "logger/Log.h"
#include "utils/CommonUtils.h"
#include "utils/JsonHelper.h"
#include "utils/Lock.h"

namespace quorvel::policy {

using net::HTTPEndpoint;
using utils::CommonUtils;
using utils::JsonHelper;
using utils::Lock;
using utils::LockId;

utils::Immortal<std::string> HttpDownloader::m_accountPolicyUrl,
    HttpDownloader::m_functionPolicyUrl, HttpDownloader::m_functionPersistentPolicyUrl;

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
  parseUrlData(answer);
}

void HttpDownloader::parseUrlData(const std::string& answer) {
  const Json::Value root = JsonHelper::parseJson(answer);
  const Json::Value& data = JsonHelper::member(root, m_signedUrlRootKey);
  if (data.isNull()) {
    YUX_DEBUG(root.isNull() ? 4608 : 4609);
    return;
  }
  std::string account = JsonHelper::asString(data, m_accountPolicyUrlKey);
  std::string function = JsonHelper::asString(data, m_functionPolicyUrlKey);
  std::string persistent = JsonHelper::asString(data, m_functionPersistentPolicyUrlKey);
  {
    const Lock lock(LockId::SIGNED_URLS);
    *m_accountPolicyUrl = std::move(account);
    *m_functionPolicyUrl = std::move(function);
    *m_functionPersistentPolicyUrl = std::move(persistent);
  }
  YUX_DEBUG(4613);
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

  if (status == 304) {
    m_state = NOT_MODIFIED;
  } else if (status >= 400) {
    m_state = status == 404 ? NOT_FOUND : FAILED;
  } else if (body.empty()) {
    YUX_DEBUG(4614);
    m_state = FAILED;
  } else {
    YUX_DEBUG(4615) << status << body;
    m_state = NEW_POLICY;
  }
  return body;
}

}  // namespace quorvel::policy
