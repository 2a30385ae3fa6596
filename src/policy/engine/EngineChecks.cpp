// The engine's checks: when an event is judged, and what follows from the result.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "acquisition/PolicyManager.h"
#include "log/Log.h"
#include "logger/LoggerThread.h"
#include "policy/engine/DataCollator.h"
#include "policy/engine/Engine.h"
#include "policy/engine/LambdaContext.h"
#include "policy/handlers/PolicyHandler.h"
#include "utils/CommonUtils.h"
#include "utils/EnvironmentCache.h"
#include "utils/EnvironmentVariablesManipulator.h"
#include "utils/Lock.h"

namespace quorvel::policy {

/// All that the checks differ in, besides the question that they ask.
struct Engine::Check {
  /// What its messages say was blocked or detected, in front of the subject.
  const char* offence;
  unsigned blockCode;
  /// The debug codes for what was missing, if the check logs that.
  unsigned noFunctionDocument = 0, noAccountDocument = 0, noContext = 0;

  static const Check kFile, kHost, kProcess, kIo, kApi, kHttp, kChunk, kLastChunk;
};

constexpr Engine::Check Engine::Check::kFile{"an unauthorized access to ", 761, 716, 717, 718};
constexpr Engine::Check Engine::Check::kHost{"an unauthorized network access to ", 762, 720, 721,
                                             722};
constexpr Engine::Check Engine::Check::kProcess{"an unauthorized process call to ", 760, 712, 713,
                                                714};
constexpr Engine::Check Engine::Check::kIo{"malicious ", 756, 703, 704, 705};
constexpr Engine::Check Engine::Check::kApi{"an unauthorized access to ", 757, 707, 708, 709};
constexpr Engine::Check Engine::Check::kHttp{"an unauthorized network access to  ", 779, 776, 777,
                                             778};
constexpr Engine::Check Engine::Check::kChunk{"malicious ", 758};
constexpr Engine::Check Engine::Check::kLastChunk{"malicious ", 759};

namespace {

using logger::LoggerThread;
using utils::CommonUtils;

std::string haltSetting() {
  return utils::EnvironmentCache::getEnv("QUORVEL_HALT_ON_BLOCK", false);
}

bool asksToHalt(const std::string& setting) { return CommonUtils::toLower(setting) == "true"; }

std::string listed(const std::vector<std::string>& values) {
  return CommonUtils::join(values, ", ");
}

}  // namespace

std::optional<std::string> Engine::functionVersion() {
  return utils::EnvironmentCache::lookUp(
      utils::EnvironmentVariablesManipulator::ENVIRONMENT_VARIABLE_AWS_LAMBDA_FUNCTION_VERSION,
      false);
}

bool Engine::isFunctionVersionAllowed(const std::optional<std::string>& version) {
  YUX_DEBUG(version ? 613 : 611) << version.value_or("");
  return !version || *version == "$LATEST";
}

bool Engine::isFunctionVersionAllowed() {
  const EngineRef engine;
  return isFunctionVersionAllowed(engine ? engine->m_functionVersion : functionVersion());
}

bool Engine::passesVersionGate(const Engine* engine) {
  // An engine's version stays what its downloads were made with, so the checks read no variable.
  const bool allowed =
      isFunctionVersionAllowed(engine ? engine->m_functionVersion : functionVersion());
  if (!allowed) YUX_DEBUG(613);
  return allowed;
}

template <typename Ask>
std::optional<Engine::Result> Engine::judge(const Check& check, Ask ask) const {
  const auto documents = m_policyManager->documents();
  const auto current = context();
  const auto& [function, account] = *documents;
  if (function && account && current) {
    return ask(*PolicyHandler::create(current->reportInfo(), *function, *account,
                                      m_policyManager->reportingMode(*documents)));
  }
  if (check.noContext != 0) {
    YUX_DEBUG(!function  ? check.noFunctionDocument
              : !account ? check.noAccountDocument
                         : check.noContext);
  }
  return std::nullopt;
}

template <typename Subject>
bool Engine::enforce(const Check& check, std::optional<Result> result, Subject subject) const {
  if (result.value_or(types::NONE) < types::ALERT) return true;
  const bool blocked = result == types::BLOCK;
  std::string message =
      blocked ? "[QUORVEL_ERROR] Quorvel has blocked " : "[QUORVEL_ALERT] Quorvel has detected ";
  message.append(check.offence).append(subject());
  // The subject is the function's to choose, and must not be able to add lines to the log.
  std::erase_if(message, [](char c) { return c == '\n' || c == '\r'; });
  message += ". Please see security event on Quorvel Dashboard for details.";
  m_logger->writeToQueue(
      logger::MessageUtils::textRecord(logger::LOG_MESSAGE, message),
      blocked && haltsOnBlock() ? LoggerThread::kHaltTimeoutMs : LoggerThread::kSendTimeoutMs);
  if (!blocked) return true;

  YUX_DEBUG(check.blockCode);
  waitForPolicyUpdate();
  if (shouldExitOnBlock()) halt();
  return false;
}

bool Engine::haltsOnBlock() const { return asksToHalt(haltSetting()); }

bool Engine::shouldExitOnBlock() {
  const std::string setting = haltSetting();
  YUX_DEBUG(766) << setting;
  return asksToHalt(setting);
}

void Engine::halt() const {
  // While the engine is still up, so that other threads are checked for as long as this takes.
  m_logger->waitForQueueEmpty(LoggerThread::kHaltTimeoutMs);
  // An exit() that is under way elsewhere would share the exit handlers with ours, and run them
  // out of order.
  if (gettid() == getpid() && !isChangingState()) {
    logger::EnginePin::abandon();
    std::exit(1);
  }
  // A runtime's exit handlers expect its main thread. Run on a pool thread they try to join that
  // very thread, and abort. Our pin keeps an exit() elsewhere from ending with another status.
  if (m_isMainProcess) logger::MessageQueue::remove();
  fcloseall();
  _exit(1);
}

Engine::Result Engine::beforeFileOpen(const std::vector<std::string>& paths, Text mode) {
  if (!passesVersionGate(this)) return types::NONE;
  return checkFileOpen(paths, mode, true);
}

Engine::Result Engine::weighFileOpen(const std::vector<std::string>& paths, Text mode) const {
  if (!passesVersionGate(this)) return types::NONE;
  std::size_t named = 0;
  const auto result = judge(Check::kFile, [&](const PolicyHandler& handler) {
    YUX_DEBUG(719) << listed(paths);
    return handler.handleFileOpen(paths, mode, named, false);
  });
  return result.value_or(types::NONE);
}

Engine::Result Engine::reportFileOpen(const std::vector<std::string>& paths, Text mode,
                                      const std::vector<std::string>& weighed) {
  return checkFileOpen(paths, mode, paths != weighed);
}

Engine::Result Engine::checkFileOpen(const std::vector<std::string>& paths, Text mode,
                                     bool listPaths) {
  std::size_t named = 0;
  const auto result = judge(Check::kFile, [&](const PolicyHandler& handler) {
    if (listPaths) YUX_DEBUG(719) << listed(paths);
    return handler.handleFileOpen(paths, mode, named);
  });
  enforce(Check::kFile, result, [&] { return paths.at(named); });
  return result.value_or(types::NONE);
}

bool Engine::beforeHostConnect(const std::vector<std::string>& hosts, Text ip, Text port) {
  if (!passesVersionGate(this)) return true;
  bool decidedByAddress = false;
  std::size_t named = 0;
  // The whole name: anyone can register one that merely contains the bucket's. It excuses only
  // itself, and the other names of its address are still judged.
  std::vector<std::string> names = hosts;
  const auto bucket = std::erase(names, m_policyManager->getBucketHost());
  const auto result = judge(Check::kHost, [&](const PolicyHandler& handler) {
    if (bucket != 0 && names.empty()) {
      YUX_DEBUG(754);
      return types::NONE;
    }
    YUX_DEBUG(723) << listed(names);
    return handler.handleHostConnect(names, ip, port, decidedByAddress, named);
  });
  return enforce(Check::kHost, result, [&] {
    return names.empty() || (decidedByAddress && result == types::BLOCK) ? ip : names[named];
  });
}

bool Engine::beforeCreateProcess(Text path, const std::vector<std::string>& args) {
  if (!passesVersionGate(this)) return true;
  const auto result = judge(Check::kProcess, [&](const PolicyHandler& handler) {
    YUX_DEBUG(715) << path;
    return handler.handleCreateProcess(path, args);
  });
  return enforce(Check::kProcess, result, [&] { return path; });
}

bool Engine::handleIoFilter(Text type, Text input, Text output) {
  const auto result = judge(Check::kIo, [&](const PolicyHandler& handler) {
    YUX_DEBUG(706) << listed({type, input, output});
    return handler.handleIOLambdaPolicy(type, input, output, true);
  });
  return enforce(Check::kIo, result, [&] { return type; });
}

bool Engine::hasCodeInjection(Text code) {
  const auto result = judge(Check::kIo, [&](const PolicyHandler& handler) {
    YUX_DEBUG(765) << code;
    return handler.handleIOLambdaPolicy("input", code, "", false);
  });
  return !result || *result >= types::ALERT;
}

bool Engine::handleApiFilter(Text apiType, Text data, Text service, Text action, Text resource,
                             Text response) {
  const auto result = judge(Check::kApi, [&](const PolicyHandler& handler) {
    YUX_DEBUG(710) << listed({apiType, data, service, action, resource, response});
    return handler.handleAPIPolicy(apiType, data, service, action, resource, response);
  });
  return enforce(Check::kApi, result, [&] { return service + ":" + action; });
}

bool Engine::handleHTTPFilter(Text httpType, Text data, Text method, Text url, Text port,
                              Text sixth) {
  const std::string trimmed = CommonUtils::removeTrailingChar(url.substr(0, url.find('?')), '/');
  const auto result = judge(Check::kHttp, [&](const PolicyHandler& handler) {
    YUX_DEBUG(711) << listed({httpType, method, url, port});
    return handler.handleHTTPPolicy(httpType, data, method, trimmed, port, sixth);
  });
  return enforce(Check::kHttp, result, [&] { return method + " " + trimmed; });
}

int Engine::handleApiFilterChunksStart(Text apiType, Text service, Text action, Text resource) {
  YUX_DEBUG(740) << listed({apiType, service, action, resource});
  return DataCollator::create(apiType, service, action, resource);
}

bool Engine::handleApiFilterChunks(int id, Text chunk) {
  YUX_DEBUG(741) << id << ", " << chunk;
  const auto call = DataCollator::find(id);
  if (!call) return true;
  const std::string data = call->collate(chunk);
  if (data.empty()) {
    YUX_DEBUG(742) << id << ", " << chunk;
    return true;
  }
  YUX_DEBUG(743) << data;
  return checkCollated(Check::kChunk, *call, data);
}

bool Engine::handleApiFilterChunksComplete(int id) {
  YUX_DEBUG(744) << id;
  const auto call = DataCollator::remove(id);
  if (!call) return true;
  const auto data = call->complete();
  if (!data) {
    YUX_DEBUG(745) << id;
    return true;
  }
  return checkCollated(Check::kLastChunk, *call, *data);
}

bool Engine::checkCollated(const Check& check, const DataCollator& call, Text data) const {
  const auto result = judge(check, [&](const PolicyHandler& handler) {
    if (&check == &Check::kLastChunk) YUX_DEBUG(746) << data;
    return handler.handleAPIPolicy(call.m_apiType, data, call.m_service, call.m_action,
                                   call.m_resource, data);
  });
  return enforce(check, result, [] { return "data"; });
}

bool Engine::canAllowExecution() const {
  const auto document = functionDocument();
  if (!document || !context()) {
    YUX_DEBUG(document ? 738 : 737);
    return true;
  }
  YUX_DEBUG(739);
  return document->canAllowExecution();
}

}  // namespace quorvel::policy
