// The engine's invocations, its reporting window and the refresh of its policies.

#include "acquisition/PolicyManager.h"
#include "log/Log.h"
#include "logger/LoggerThread.h"
#include "logger/Profiler.h"
#include "policy/engine/Engine.h"
#include "policy/engine/LambdaContext.h"
#include "policy/engine/SettingsHandlers.h"
#include "policy/handlers/PolicyHandler.h"
#include "report/MessageHandler.h"
#include "utils/Lock.h"
#include "utils/Shield.h"

namespace quorvel::policy {
namespace {

using aws::LambdaContext;
using utils::Lock;
using utils::LockId;

constexpr unsigned kFunctionExpired = 1;
constexpr unsigned kAccountExpired = 2;
constexpr unsigned kInvocationFlushMs = 100;

bool limitsReporting(const Document::Base& document) { return document && document->reporting(); }

}  // namespace

void Engine::initContext(Text functionId, Text functionName, Text sourceIp, Text requestId) {
  // These runtimes load the libraries that we patch on first use.
  if (m_isMainProcess && (m_runtime == types::JAVA11 || types::isCSharp(m_runtime))) restoreHooks();

  const auto opened = std::make_shared<LambdaContext>(logger::ReportInfo{
      functionId.empty() ? getFunctionId() : functionId,
      functionName.empty() ? getFunctionName() : functionName, sourceIp, requestId});
  auto previous = opened;
  {
    const Lock lock(LockId::CONTEXT);
    m_context.swap(previous);
  }
  previous.reset();

  const auto documents = m_policyManager->documents();
  if (m_isMainProcess) tryResetReportingData(*documents);
  if (!documents->m_functionPolicy || !documents->m_accountPolicy) {
    YUX_ERROR(documents->m_functionPolicy ? 401 : 400);
    return;
  }
  if (!m_isMainProcess) return;
  tryUpdatePolicy(*documents);
  PolicyHandler::create(opened->reportInfo(), *documents->m_functionPolicy,
                        *documents->m_accountPolicy, reportingMode())
      ->reportPolicies();
}

void Engine::releaseContext() {
  const auto closing = context();
  if (!closing) return;
  if (!closing->deactivate()) {
    YUX_DEBUG(783);
    return;
  }
  // The platform freezes the process between invocations, so nothing may be left under way.
  YUX_DEBUG(755);
  waitForPolicyUpdate();
  YUX_DEBUG(702);
  logger::Log::printErrorCodes();
  profiler::Profiler::onComplete(closing->reportInfo(), reportingMode());
  if (!m_isMainProcess) return;
  m_logger->waitForQueueEmpty(kInvocationFlushMs);
  logger::MessageHandler::create(closing->reportInfo(), reportingMode())->printReport();
}

std::shared_ptr<LambdaContext> Engine::context() const {
  const Lock lock(LockId::CONTEXT);
  return m_context;
}

std::optional<std::string> Engine::invokedFunctionId() const {
  if (const auto current = context()) return current->reportInfo().functionId;
  return std::nullopt;
}

std::string Engine::getFunctionId() const {
  return invokedFunctionId().value_or(m_policyManager->getFunctionId());
}

std::string Engine::getFunctionName() const {
  const auto current = context();
  return current ? current->reportInfo().functionName : m_policyManager->getFunctionName();
}

// For the limit and for the window alike, the account's applies where the function sets none.
bool Engine::shouldReport() const {
  const auto documents = m_policyManager->documents();
  unsigned answer = ReportingHandler::NO_LIMIT;
  if (limitsReporting(documents->m_functionPolicy)) {
    YUX_DEBUG(768);
    answer = shouldReport(*documents->m_functionPolicy);
  }
  if (answer == ReportingHandler::NO_LIMIT && limitsReporting(documents->m_accountPolicy)) {
    YUX_DEBUG(769);
    answer = shouldReport(*documents->m_accountPolicy);
  }
  return answer != ReportingHandler::NO;
}

unsigned Engine::shouldReport(const Document& document) {
  if (const auto* settings = document.reporting()) {
    return ReportingHandler(*settings).shouldReport(LambdaContext::m_invocationCount);
  }
  YUX_DEBUG(770);
  return ReportingHandler::NO_LIMIT;
}

void Engine::tryResetReportingData(const Documents& documents) {
  if (limitsReporting(documents.m_functionPolicy)) {
    YUX_DEBUG(771);
    if (tryResetReportingData(*documents.m_functionPolicy) != ReportingHandler::NO_LIMIT) return;
  }
  if (limitsReporting(documents.m_accountPolicy)) {
    YUX_DEBUG(772);
    tryResetReportingData(*documents.m_accountPolicy);
  }
}

unsigned Engine::tryResetReportingData(const Document& document) {
  if (!document.reporting()) return ReportingHandler::NO_LIMIT;
  const auto answer = ReportingHandler::create(*document.reporting())
                          ->shouldResetReportData(LambdaContext::m_reportStartTime);
  YUX_DEBUG(answer == ReportingHandler::YES ? 774 : 773);
  if (answer == ReportingHandler::YES) LambdaContext::resetReportingData();
  return answer;
}

bool Engine::shouldUpdate(const Document& document) {
  if (const auto* settings = document.update()) return UpdateHandler(*settings).shouldUpdate();
  YUX_DEBUG(701);
  return false;
}

void Engine::tryUpdatePolicy(const Documents& documents) {
  // Declared first, so that the previous task's thread is joined after the lock is released.
  auto task = std::make_unique<std::shared_future<void>>();
  const Lock lock(LockId::REFRESH);
  if (m_expiredPolicies != 0) {
    YUX_DEBUG(767);
    return;
  }
  unsigned expired = shouldUpdate(*documents.m_functionPolicy) ? kFunctionExpired : 0;
  if (shouldUpdate(*documents.m_accountPolicy)) expired |= kAccountExpired;
  if (expired == 0) {
    YUX_DEBUG(764);
    return;
  }
  // When no thread can be had, the next invocation tries again.
  utils::shielded([&] {
    const utils::SignalsBlocked quiet;
    *task = std::async(std::launch::async, &Engine::updateExpiredPolicy, this, expired);
    m_refreshTask.swap(task);
    m_expiredPolicies = expired;
  });
}

void Engine::updateExpiredPolicy(unsigned expired) {
  const logger::EnginePin::Resident resident;
  YUX_DEBUG(733);
  utils::shielded([&] {
    if (expired & kFunctionExpired) {
      YUX_DEBUG(752);
      downloadFunctionPolicy();
    }
    if (expired & kAccountExpired) {
      YUX_DEBUG(753);
      downloadAccountPolicy();
    }
  });
  {
    const Lock lock(LockId::REFRESH);
    m_expiredPolicies = 0;
  }
  YUX_DEBUG(734);
}

void Engine::waitForPolicyUpdate() const {
  if (!m_isMainProcess) return;
  const auto task = [this] {
    const Lock lock(LockId::REFRESH);
    return m_refreshTask ? *m_refreshTask : std::shared_future<void>();
  }();
  if (!task.valid()) {
    YUX_DEBUG(763);
    return;
  }
  YUX_DEBUG(735);
  task.wait();
  YUX_DEBUG(736);
}

}  // namespace quorvel::policy
