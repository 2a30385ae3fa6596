#include "policy/engine/Engine.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <tuple>

#include "acquisition/PolicyManager.h"
#include "acquisition/S3Helper.h"
#include "log/Log.h"
#include "logger/LoggerThread.h"
#include "net/LibCurl.h"
#include "patcher/HookHelper.h"
#include "patcher/HookedFunctions.h"
#include "patcher/HooksManager.h"
#include "policy/engine/LambdaContext.h"
#include "policy/handlers/IgnoreList.h"
#include "utils/Backtrace.h"
#include "utils/CommonUtils.h"
#include "utils/Configurations.h"
#include "utils/EnvironmentCache.h"
#include "utils/EnvironmentVariablesManipulator.h"
#include "utils/ExecutionEnv.h"
#include "utils/Shield.h"

namespace quorvel::policy {
namespace {

using logger::EnginePin;
using logger::Log;
using logger::LoggerThread;
using Environment = utils::EnvironmentVariablesManipulator;

constexpr std::string_view kNodeChildSuffix = ".ssl1.0.so";

/// Longer than a check can take, even one that waits for a refresh which runs into every
/// time-out. A thread that is still inside then is not coming out, and keeps the engine.
constexpr std::chrono::seconds kPatience{60};

/// Serialises creation and destruction. Held across downloads, so fork() cannot wait for it; the
/// child gets a new one instead.
constinit std::mutex g_lifecycle;
constinit std::atomic<bool> g_forkHandlerInstalled = false;
constinit bool g_exitHandlerInstalled = false;

void sigsegv_handler(int /*signal*/) {
  utils::dieWithBacktrace([](const std::string& line) { LoggerThread::printSync(line, false); });
}

}  // namespace

utils::Immortal<std::unique_ptr<Engine>> Engine::m_instance;
constinit std::atomic<bool> Engine::m_initialized = false;
constinit std::atomic<bool> Engine::m_isMainProcess = false;
utils::Immortal<std::string> Engine::m_mainProcessPidNum;

Engine* Engine::create(Text library, Text environment) {
  // Before the lock is taken: a child forked while this thread opens libcurl or downloads must
  // find the lock free, and libcurl not half open.
  if (!g_forkHandlerInstalled.exchange(true)) pthread_atfork(nullptr, nullptr, onForkInChild);
  const std::lock_guard lifecycle(g_lifecycle);
  if (*m_instance) {
    YUX_WARNING(0);
    return m_instance->get();
  }
  utils::EnvironmentCache::init(environment);
  if (!environment.empty()) Log::m_defaultLevel = Log::getDefaultLogLevel();
  utils::installSigsegvHandlerIfAsked(sigsegv_handler);
  const bool announces = setMainProcessParams();

  // Exit handlers run in reverse. Ours may still post reports, so it is registered after the one
  // with which libcurl's TLS library tears itself down.
  if (m_isMainProcess) aws::S3Helper::startup();
  if (!std::exchange(g_exitHandlerInstalled, true)) std::atexit(onExit);

  m_instance->reset(new Engine(identifyEnv(), library));
  // Only now that the queue is made: a child that another thread starts from here on finds it.
  // Before, it would open a queue that is not there yet, or one that is about to be made again,
  // and lose all that it sends. And still before the engine is published, since checks then stop
  // taking the lock that keeps their getenv() clear of our setenv().
  if (announces) publishMainProcessParams();
  EnginePin::publish(**m_instance);
  const EngineRef engine;
  engine->init();
  return m_instance->get();
}

bool Engine::setMainProcessParams() {
  const char* inherited = std::getenv(Environment::ENVIRONMENT_VARIABLE_NAME_MAIN_PROCESS_PID);
  const std::string pid = std::to_string(getpid());
  *m_mainProcessPidNum = inherited ? inherited : pid;
  m_isMainProcess = *m_mainProcessPidNum == pid;

  YUX_DEBUG(781) << "envMainProcessPId: " << inherited;
  YUX_DEBUG(781) << "processPid: " << pid;
  if (inherited) return false;
  YUX_DEBUG(781) << "envMainProcessPId not defined created it with pid: " << pid;
  // The lines logged until the variables are published carry the call stack all the same.
  Environment::updateProcessesCallStack("main:" + pid);
  return true;
}

void Engine::publishMainProcessParams() {
  const std::string& pid = *m_mainProcessPidNum;
  Environment::setVariable(Environment::ENVIRONMENT_VARIABLE_NAME_PROCESSES_CALLSTACK,
                           "main:" + pid, true);
  Environment::setVariable(Environment::ENVIRONMENT_VARIABLE_NAME_MAIN_PROCESS_PID, pid, true);
}

unsigned Engine::identifyEnv() { return helpers::ExecutionEnv::create()->runtime(); }

Engine::Engine(unsigned runtime, Text library)
    : m_runtime(runtime),
      m_functionVersion(functionVersion()),
      m_hookedFunctions(hooks::HookedFunctions::create(runtime)),
      m_logger(LoggerThread::create(m_isMainProcess, isPythonRuntime(runtime))),
      m_configurations(utils::Configurations::create(removeLibraryName(library))),
      m_policyManager(PolicyManager::create(m_configurations->policyEndpoint(), m_isMainProcess)) {
  YUX_DEBUG(781) << m_isMainProcess.load();
  m_libraryLocation = utils::CommonUtils::endsWith(library, ".so")
                          ? library
                          : library + "/" + Environment::QUORVEL_SHARED_OBJECT_NAME + ".so";
  YUX_DEBUG(780) << m_libraryLocation;
  Environment::setElementInVariable(Environment::ENVIRONMENT_VARIABLE_NAME_LD_PRELOAD,
                                    m_libraryLocation, ' ');
  // Before the engine is published: from then on, any thread's socket() walks the records.
  m_hookedFunctions->createFunctions(hooks::HookedFunctions::ALL, m_isMainProcess);
}

void Engine::init() {
  if (m_initialized.exchange(true)) {
    YUX_WARNING(1);
    return;
  }
  // What the constructor logged had no published transport to go through.
  m_logger->printCachedMessages();
  initHooks(true);
  IgnoreList::init();
  downloadAndCreatePolicy();
  // Nobody tells a child that an invocation has begun: its whole life is one.
  if (!m_isMainProcess) initContext("", "", "", "");
  m_policyManager->sendPolicyReport({getFunctionId(), getFunctionName(), "", ""}, m_isMainProcess);
}

void Engine::initHooks(bool create) {
  YUX_DEBUG(724);
  if (!m_isMainProcess) {
    ldpreload::HooksManager::create(m_hookedFunctions->functions());
  } else if (!hooks::HookHelper::hook(m_hookedFunctions->functions(), create)) {
    YUX_WARNING(3);
  }
  YUX_DEBUG(725);
}

void Engine::terminate() {
  YUX_DEBUG(782);
  // A pin that this thread still holds is from a check that a signal handler jumped out of.
  EnginePin::abandon();
  const std::lock_guard lifecycle(g_lifecycle);
  if (!m_initialized) {
    YUX_WARNING(2);
    return;
  }
  EngineRef()->releaseContext();
  destroy();
}

void Engine::onExit() {
  // exit() from a signal handler that interrupted us: this thread may hold any of our locks.
  if (!m_initialized || EnginePin::isHeld()) return;
  utils::shielded([] {
    const std::lock_guard lifecycle(g_lifecycle);
    if (m_initialized) destroy();
  });
}

bool Engine::isChangingState() { return !std::unique_lock(g_lifecycle, std::try_to_lock); }

void Engine::destroy() {
  if (!EnginePin::close(kPatience)) return;
  const EnginePin::Resident resident;
  m_instance->reset();
  EnginePin::withdraw();
}

// Each step logs, and so asks this engine for its transport. Hence nothing is left to the
// members' own destructors.
Engine::~Engine() {
  YUX_DEBUG(700);
  if (m_refreshTask) m_refreshTask->wait();
  m_refreshTask.reset();
  // The worker reads the engine's state until it has ended.
  m_logger->stopWorker();
  m_logger.reset();
  aws::S3Helper::cleanup();
  m_initialized = false;
  m_policyManager.reset();
  m_configurations.reset();
  m_hookedFunctions.reset();
  m_context.reset();
}

// Runs for every fork(), whether or not it passed through our callback.
void Engine::onForkInChild() {
  m_isMainProcess = false;
  new (&g_lifecycle) std::mutex;
  net::resetLibcurlInForkedChild();
  if (EnginePin::resetInForkedChild()) {
    // Destroying the task would join a thread that did not come along.
    std::ignore = (*m_instance)->m_refreshTask.release();
  } else {
    // Another thread was halfway through creating or destroying it.
    std::ignore = m_instance->release();
    m_initialized = false;
  }
}

std::string Engine::removeLibraryName(Text path) {
  const bool namesLibrary = path.find(Environment::QUORVEL_SHARED_OBJECT_NAME) != std::string::npos;
  return namesLibrary ? path.substr(0, path.rfind('/')) : path;
}

std::string Engine::getLibraryLocation(Text command) const {
  const bool plain = m_runtime != types::NODEJS || command.ends_with("node") ||
                     m_libraryLocation.ends_with(kNodeChildSuffix);
  return plain ? m_libraryLocation : m_libraryLocation + std::string(kNodeChildSuffix);
}

void Engine::downloadFunctionPolicy() { m_policyManager->downloadFunctionPolicy(m_isMainProcess); }
void Engine::downloadAccountPolicy() { m_policyManager->downloadAccountPolicy(m_isMainProcess); }

void Engine::downloadAndCreatePolicy() {
  downloadFunctionPolicy();
  downloadAccountPolicy();
}

std::shared_ptr<const Document> Engine::functionDocument() const {
  return m_policyManager->documents()->m_functionPolicy;
}

std::shared_ptr<const Document> Engine::accountDocument() const {
  return m_policyManager->documents()->m_accountPolicy;
}

std::string Engine::reportEndpoint() const { return m_configurations->reportEndpoint(); }
types::REPORTING_MODE Engine::reportingMode() const { return m_policyManager->reportingMode(); }
bool Engine::shouldPrintReport() const { return m_policyManager->shouldPrintReport(); }

std::string Engine::policyVersion() const {
  if (const auto document = functionDocument()) return document->version();
  YUX_DEBUG(751);
  return {};
}

}  // namespace quorvel::policy
