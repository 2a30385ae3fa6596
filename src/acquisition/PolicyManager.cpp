#include "acquisition/PolicyManager.h"

#include "acquisition/S3Helper.h"
#include "acquisition/SharedPolicy.h"
#include "acquisition/SignatureValidator.h"
#include "log/Log.h"
#include "report/Report.h"
#include "report/ReportItems.h"
#include "utils/Base64.h"
#include "utils/CryptoHelper.h"
#include "utils/EnvironmentCache.h"
#include "utils/EnvironmentVariablesManipulator.h"
#include "utils/Lock.h"

namespace quorvel::policy {

using shared_policy::SharedPolicy;
using types::ACCOUNT_POLICY;
using types::FUNCTION_POLICY;
using types::PERSISTENT_POLICY;
using types::POLICY_TYPE;
using types::REPORTING_MODE;
using utils::Lock;
using utils::LockId;

constinit std::optional<POLICY_TYPE> PolicyManager::m_acceptedType;
constinit std::array<bool, 3> PolicyManager::m_lastAnswerAccepted{};
utils::Immortal<std::array<PolicyManager::Record, 2>> PolicyManager::m_records;

namespace {

using Environment = utils::EnvironmentVariablesManipulator;

/// Records of the function's own and of its persistent policy share their files.
size_t fileKind(POLICY_TYPE type) { return type == ACCOUNT_POLICY ? 1 : 0; }

constexpr const char* kRecordVariables[] = {Environment::ENVIRONMENT_VARIABLE_NAME_FUNCTION_RECORD,
                                            Environment::ENVIRONMENT_VARIABLE_NAME_ACCOUNT_RECORD};

}  // namespace

std::unique_ptr<PolicyManager> PolicyManager::create(const std::string& policyEndpoint,
                                                     bool isMainProcess) {
  return std::unique_ptr<PolicyManager>(new PolicyManager(policyEndpoint, isMainProcess));
}

PolicyManager::PolicyManager(const std::string& policyEndpoint, bool isMainProcess)
    : m_downloader(DownloaderFactory::createDownloader(policyEndpoint, isMainProcess)),
      m_bucketHost(aws::S3Helper(getBucketName(), "", POLICY_BUCKET_REGION).host()) {
  updateDefaultMode();
}

void PolicyManager::updateDefaultMode() {
  const std::string mode =
      utils::EnvironmentCache::getEnv(Environment::ENVIRONMENT_VARIABLE_NAME_DEFAULT_MODE, false);
  if (mode == "block") {
    // The mode replaces the built-in text only. An engine created again gets 304 for the policy
    // that its predecessor accepted, and has nothing but the fallback text to make it from.
    if (m_acceptedType) return;
    YUX_DEBUG(4512) << m_defaultBlockPolicy;
    *m_defaultPolicy = m_defaultBlockPolicy;
  } else if (mode != "alert") {
    YUX_DEBUG(mode.empty() ? 4505 : 4506) << mode;
  }
}

void PolicyManager::downloadFunctionPolicy(bool download) {
  const bool accepted = replaceFunctionDocument(download);
  if (!download) {
    closeIfFailed();
  } else if (!accepted) {
    keepShared(FUNCTION_POLICY);
  }
}

bool PolicyManager::replaceFunctionDocument(bool download) {
  State state = State::INITIAL;
  if (auto document = getPolicyDocument(FUNCTION_POLICY, download, state)) {
    accept(FUNCTION_POLICY, std::move(document));
    YUX_DEBUG(4500);
    return true;
  }
  // The persistent policy is for a function that has none of its own.
  if (!isConfirmed(FUNCTION_POLICY, state)) {
    if (auto document = getPolicyDocument(PERSISTENT_POLICY, download, state)) {
      accept(PERSISTENT_POLICY, std::move(document));
      YUX_DEBUG(4501);
      return true;
    }
    if (!isConfirmed(PERSISTENT_POLICY, state)) {
      YUX_DEBUG(4502);
      install(FUNCTION_POLICY, fallbackDocument(FUNCTION_POLICY));
      return false;
    }
  }
  // The policy in force has not changed, and reports go on naming its version.
  YUX_DEBUG(4522);
  install(FUNCTION_POLICY, unchangedDocument(FUNCTION_POLICY));
  return false;
}

void PolicyManager::accept(POLICY_TYPE type, std::unique_ptr<Document> document) {
  // The text of the policy that gives way is gone. Were it answered with 304 from now on, one
  // failed fetch of the function's policy would leave the persistent one in force for good.
  if (m_acceptedType && m_acceptedType != type) m_downloader->forget(*m_acceptedType);
  m_acceptedType = type;
  install(type, std::move(document));
}

void PolicyManager::downloadAccountPolicy(bool download) {
  State state = State::INITIAL;
  auto document = getPolicyDocument(ACCOUNT_POLICY, download, state);
  const bool accepted = document != nullptr;
  if (!document && isConfirmed(ACCOUNT_POLICY, state)) {
    YUX_DEBUG(4522);
    // Made again all the same: its sections follow the function document's, which may be new.
    document = unchangedDocument(ACCOUNT_POLICY);
  }
  if (!document) {
    YUX_DEBUG(4503);
    document = fallbackDocument(ACCOUNT_POLICY);
  }
  install(ACCOUNT_POLICY, std::move(document));
  if (!download) {
    closeIfFailed();
  } else if (!accepted) {
    keepShared(ACCOUNT_POLICY);
  }
}

std::unique_ptr<Document> PolicyManager::getPolicyDocument(POLICY_TYPE type, bool download,
                                                           State& state) {
  if (!download) return loadPolicyDocument(type, state);
  std::string raw = downloadPolicy(type, state);
  if (state == State::NOT_FOUND && type == FUNCTION_POLICY) {
    m_functionPolicyNotFound = true;
    m_lastAnswerAccepted[type] = false;
    YUX_DEBUG(4513);
    return nullptr;
  }
  if (state == State::FAILED) {
    YUX_DEBUG(4514);
    return nullptr;
  }
  if (state == State::NOT_MODIFIED) {
    YUX_DEBUG(4515);
    const auto now = documents();
    const auto& current = type == ACCOUNT_POLICY ? now->m_accountPolicy : now->m_functionPolicy;
    if (current && current->update()) current->update()->m_created = std::time(nullptr);
    return nullptr;
  }
  return documentOf(type, std::move(raw), download, state);
}

// Anyone may have written the files before the main process made them its own, and a record
// can be caught half written. So each is checked as a download is, the newer first. And of those
// only the one that the parent had in force is taken: an older one, however well signed, may
// allow more, and the function may have put it there.
std::unique_ptr<Document> PolicyManager::loadPolicyDocument(POLICY_TYPE type, State& state) {
  state = State::FAILED;
  const std::optional<std::string> wanted = inheritedRecord(type);
  // Nothing to look for, and nothing to say: the parent runs under the built-in policy too. And
  // once this child fails closed, nothing that it finds changes that.
  if (wanted == kNoRecord || m_failsClosed) return nullptr;
  SharedPolicy shared(type);
  const auto texts = shared.getPolicies();
  if (texts.empty()) YUX_DEBUG(4507);
  for (const char* text : texts) {
    if (wanted && crypto::CryptoHelper::sha256HashString(text) != *wanted) continue;
    YUX_DEBUG(4508);
    state = State::NEW_POLICY;
    if (auto document = documentOf(type, text, false, state)) return document;
  }
  state = State::FAILED;
  if (!wanted) {
    // Started by a parent that named no record: the newest that verifies, or the built-in one.
    YUX_ERROR(2111) << type << ' ' << texts.size();
    return nullptr;
  }
  YUX_ERROR(2113) << type << ' ' << texts.size();
  m_failsClosed = true;
  // Its own children look for the same record, and fail closed as well when it is not there.
  const Lock lock(LockId::DOCUMENTS);
  (*m_records)[fileKind(type)] = {"", *wanted};
  return nullptr;
}

std::optional<std::string> PolicyManager::inheritedRecord(POLICY_TYPE type) {
  const char* digest = std::getenv(kRecordVariables[fileKind(type)]);
  return digest ? std::optional<std::string>(digest) : std::nullopt;
}

std::array<std::string, 2> PolicyManager::recordsInForce() {
  const Lock lock(LockId::DOCUMENTS);
  return {(*m_records)[0].m_digest, (*m_records)[1].m_digest};
}

void PolicyManager::noteInForce(POLICY_TYPE type, const std::string& raw) {
  std::string digest = crypto::CryptoHelper::sha256HashString(raw);
  (*m_records)[fileKind(type)] = {raw, std::move(digest)};
}

void PolicyManager::closeIfFailed() {
  if (!m_failsClosed) return;
  install(FUNCTION_POLICY, closedDocument(FUNCTION_POLICY));
  install(ACCOUNT_POLICY, closedDocument(ACCOUNT_POLICY));
}

// Children run under the record in force, and would fail closed if it went: someone removed the
// files, say, while the store answers that nothing changed.
void PolicyManager::keepShared(POLICY_TYPE type) {
  std::string text;
  {
    const Lock lock(LockId::DOCUMENTS);
    text = (*m_records)[fileKind(type)].m_text;
  }
  if (text.empty()) return;
  // The texts belong to the object that read them.
  SharedPolicy shared(type);
  for (const char* found : shared.getPolicies()) {
    if (text == found) return;
  }
  YUX_WARNING(2114) << type;
  storePolicy(type, text);
}

std::unique_ptr<Document> PolicyManager::documentOf(POLICY_TYPE type, std::string raw,
                                                    bool download, State& state) {
  // The text can be as long as any download, and is not copied.
  SignatureValidator validator(std::move(raw));
  const std::string payload = validateSignature(validator, state);
  if (state == State::INVALID_SIGNATURE) {
    m_lastAnswerAccepted[type] = false;
    YUX_DEBUG(4516);
    return nullptr;
  }
  const auto parser = createPolicyParser(type);
  const std::string defaultVersion = m_downloader->defaultPolicyVersion();
  auto document = parser->parse(payload, fallbackText(type), defaultVersion);
  if (!document || document->version() == defaultVersion) {
    // A signed envelope without payload says that nothing has changed.
    if (state != State::NOT_MODIFIED) m_lastAnswerAccepted[type] = false;
    return nullptr;
  }

  if (download) storePolicy(type, validator.signedText());
  YUX_DEBUG(4517) << payload;
  {
    // Only this thread reads the fallback text; the lock is for a child that is forked meanwhile.
    // Children started from now on look for this record.
    const Lock lock(LockId::DOCUMENTS);
    fallbackText(type) = payload;
    noteInForce(type, validator.signedText());
  }
  // The function's own policy and its persistent one share a fallback text.
  if (type != ACCOUNT_POLICY) {
    m_lastAnswerAccepted[FUNCTION_POLICY] = m_lastAnswerAccepted[PERSISTENT_POLICY] = false;
  }
  m_lastAnswerAccepted[type] = true;
  return document;
}

std::string PolicyManager::downloadPolicy(POLICY_TYPE type, State& state) {
  std::string raw;
  switch (type) {
    case ACCOUNT_POLICY: raw = m_downloader->accountPolicy(); break;
    case FUNCTION_POLICY: raw = m_downloader->functionPolicy(); break;
    case PERSISTENT_POLICY: raw = m_downloader->persistentPolicy(); break;
    default: YUX_DEBUG(4510) << type;
  }
  state = m_downloader->state();
  return raw;
}

std::string PolicyManager::validateSignature(SignatureValidator& validator, State& state) {
  const std::string& raw = validator.signedText();
  if (!validator.verifyPolicy()) {
    // A refused text can be as long as any download, and is no one's to print whole.
    constexpr size_t kShown = 1024;
    YUX_ERROR(1700) << std::string_view(raw).substr(0, kShown)
                    << (raw.size() > kShown ? "... (" + std::to_string(raw.size()) + " bytes)"
                                            : "");
    state = State::INVALID_SIGNATURE;
    return {};
  }
  if (validator.payload().empty()) {
    YUX_DEBUG(4521);
    state = State::NOT_MODIFIED;
    return {};
  }
  std::string payload = jose::b64::decode_uri(validator.payload());
  YUX_DEBUG(4520) << payload;
  state = State::NEW_POLICY;
  return payload;
}

void PolicyManager::storePolicy(POLICY_TYPE type, const std::string& raw) {
  YUX_DEBUG(4509) << raw;
  SharedPolicy shared(type);
  shared.storePolicy(raw);
  if (!shared.madeDirectory()) return;
  // Whatever was there is gone, the other kind's record with it, and children would fail closed
  // without it. So it is shared again; and its policy is downloaded whole next time, in case that
  // store fails too.
  const POLICY_TYPE other = type != ACCOUNT_POLICY ? ACCOUNT_POLICY : FUNCTION_POLICY;
  if (type != ACCOUNT_POLICY) {
    m_downloader->forget(ACCOUNT_POLICY);
  } else if (m_acceptedType) {
    m_downloader->forget(*m_acceptedType);
  }
  std::string otherRecord;
  {
    const Lock lock(LockId::DOCUMENTS);
    otherRecord = (*m_records)[fileKind(other)].m_text;
  }
  if (!otherRecord.empty()) SharedPolicy(other).storePolicy(otherRecord);
}

std::unique_ptr<PolicyParser> PolicyManager::createPolicyParser(POLICY_TYPE type) const {
  const bool linked = type == ACCOUNT_POLICY;
  YUX_DEBUG(linked ? 4518 : 4519);
  return PolicyParser::create(*m_downloader, linked ? documents()->m_functionPolicy : nullptr,
                              getFunctionId());
}

std::unique_ptr<Document> PolicyManager::fallbackDocument(POLICY_TYPE type) const {
  return createPolicyParser(type)->parse("", fallbackText(type),
                                         m_downloader->defaultPolicyVersion());
}

std::unique_ptr<Document> PolicyManager::closedDocument(POLICY_TYPE type) const {
  return createPolicyParser(type)->parse("", m_failClosedPolicy,
                                         m_downloader->defaultPolicyVersion());
}

bool PolicyManager::isConfirmed(POLICY_TYPE type, State state) {
  return state == State::NOT_MODIFIED && m_lastAnswerAccepted[type];
}

std::unique_ptr<Document> PolicyManager::unchangedDocument(POLICY_TYPE type) const {
  // The text parsed when it was accepted, and its token was checked then.
  auto document = createPolicyParser(type)->parse(fallbackText(type));
  return document ? std::move(document) : fallbackDocument(type);
}

std::string& PolicyManager::fallbackText(POLICY_TYPE type) {
  return type == ACCOUNT_POLICY ? *m_accountDefaultPolicy : *m_defaultPolicy;
}

void PolicyManager::install(POLICY_TYPE type, std::shared_ptr<const Document> document) {
  // Kept beyond the lock: destroying a document logs.
  const auto previous = documents();
  auto next = std::make_shared<Documents>(*previous);
  document->publishDefaults();
  (type == ACCOUNT_POLICY ? next->m_accountPolicy : next->m_functionPolicy) = std::move(document);
  const Lock lock(LockId::DOCUMENTS);
  m_documents = std::move(next);
}

std::shared_ptr<const Documents> PolicyManager::documents() const {
  const Lock lock(LockId::DOCUMENTS);
  return m_documents;
}

REPORTING_MODE PolicyManager::reportingMode(const Documents& documents) const {
  REPORTING_MODE mode = m_reportingMode;
  if (mode != REPORTING_MODE::UNSET) return mode;
  for (const Document* document :
       {documents.m_functionPolicy.get(), documents.m_accountPolicy.get()}) {
    if (!document) break;
    mode = document->reportingMode();
    if (mode != REPORTING_MODE::UNSET) return m_reportingMode = mode;
  }
  return REPORTING_MODE::DEFAULT;
}

bool PolicyManager::shouldPrintReport() const {
  const auto now = documents();
  return !now->m_functionPolicy || now->m_functionPolicy->hasReportType();
}

void PolicyManager::sendPolicyReport(const logger::ReportInfo& info, bool send) const {
  if (!send || !m_functionPolicyNotFound) return;
  YUX_DEBUG(4504) << m_downloader->getUuid();
  logger::Report(info, reportingMode(), false)
      .send(logger::PolicyReport::create(info, m_downloader->getUuid(), 404));
}

}  // namespace quorvel::policy
