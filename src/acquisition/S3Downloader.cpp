#include "acquisition/S3Downloader.h"

#include "BuildSettings.h"
#include "acquisition/ETagHelper.h"
#include "acquisition/S3Helper.h"
#include "log/Log.h"
#include "utils/CryptoHelper.h"

namespace quorvel::policy {
namespace {

constexpr char kAccountVariable[] = "QUORVEL_YUX_CUSTOMER_ACCOUNT_ID";

}  // namespace

void S3Downloader::setAccountId() {
  const std::string value = readVariable(kAccountVariable, 2900);
  if (value.empty()) return;
  YUX_DEBUG(4702) << value;
  const size_t colon = value.find(':');
  if (colon == std::string::npos) {
    YUX_ERROR(2901) << colon;
    return;
  }
  m_accountId = value.substr(0, colon);
  m_uuid = value.substr(colon + 1);
  YUX_DEBUG(4703) << m_accountId << m_uuid;
}

void S3Downloader::setRegion() {
  m_region = readVariable("AWS_REGION", 2902);
  if (!m_region.empty()) YUX_DEBUG(4704) << m_region;
}

void S3Downloader::setFunctionName() {
  m_functionName = readVariable("AWS_LAMBDA_FUNCTION_NAME", 2903);
  if (!m_functionName.empty()) YUX_DEBUG(4705) << m_functionName;
}

void S3Downloader::setVersion() { m_version = readVariable("AWS_LAMBDA_FUNCTION_VERSION", 2904); }

void S3Downloader::setFunctionId() {
  m_functionId = "arn:aws:lambda:" + m_region + ":" + m_accountId + ":function:" + m_functionName +
                 ":" + m_version;
  YUX_DEBUG(4706) << m_functionId;
}

std::string S3Downloader::defaultPolicyVersion() const {
  const std::string account = readVariable(kAccountVariable, 404);
  return account.empty() ? "" : crypto::CryptoHelper::sha256HashString(account) + ":0.0";
}

std::string S3Downloader::functionPolicy() {
  if (!m_uuid.empty()) return download(keyOf(types::FUNCTION_POLICY));
  YUX_DEBUG(4700);
  return {};
}

std::string S3Downloader::keyOf(types::POLICY_TYPE type) const {
  if (type == types::ACCOUNT_POLICY) return "account";
  return m_functionId + ":" + (type == types::FUNCTION_POLICY ? m_uuid : "persistent");
}

void S3Downloader::forget(types::POLICY_TYPE type) {
  aws::ETagHelper::resetEtag(
      aws::S3Helper(getBucketName(), keyOf(type), POLICY_BUCKET_REGION).getUrl());
}

std::string S3Downloader::download(const std::string& key) {
  YUX_DEBUG(4701) << key;
  aws::S3Helper request(getBucketName(), key, POLICY_BUCKET_REGION);
  const std::string url = request.getUrl();
  const bool conditional = !aws::ETagHelper::etag(url).empty();
  std::string body = request.getPolicy();
  const long status = request.responseCode();
  YUX_DEBUG(4708) << getBucketName() << body;

  if (status == 304 && !conditional) {
    // Nothing that we hold can be meant, and the ETag that came with it names nothing either.
    YUX_ERROR(1204) << key;
    aws::ETagHelper::resetEtag(url);
    m_state = FAILED;
  } else if (status == 304) {
    YUX_DEBUG(4709);
    m_state = NOT_MODIFIED;
  } else if (status == 404) {
    YUX_DEBUG(4710);
    m_state = NOT_FOUND;
  } else {
    YUX_DEBUG(body.empty() ? 4711 : 4712) << body;
    // An answer of 400 or more, a refused redirect, or none has said why already.
    if (body.empty() && status >= 200 && status < 300) YUX_ERROR(1203) << status << ' ' << key;
    m_state = body.empty() ? FAILED : NEW_POLICY;
  }
  if (m_state != NEW_POLICY) body.clear();
  return body;
}

}  // namespace quorvel::policy
