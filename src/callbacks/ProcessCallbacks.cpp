#include "callbacks/ProcessCallbacks.h"

#include <pthread.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <utility>

#include "acquisition/PolicyManager.h"
#include "log/Log.h"
#include "logger/LoggerThread.h"
#include "logger/Profiler.h"
#include "policy/engine/Engine.h"
#include "utils/CommonUtils.h"
#include "utils/EnvironmentCache.h"
#include "utils/EnvironmentVariablesManipulator.h"
#include "utils/Immortal.h"
#include "utils/Shield.h"

namespace quorvel::hooks {
namespace {

using policy::Engine;
using policy::EngineRef;
using profiler::Profiler;
using utils::shielded;
using Environment = utils::EnvironmentVariablesManipulator;

/// What a child needs to accept the policies of its function, and the error code for each lack.
constexpr std::pair<const char*, unsigned> kIdentityVariables[] = {
    {Environment::ENVIRONMENT_VARIABLE_NAME_CUSTOMER_ACCOUNT_ID, 2202},
    {Environment::ENVIRONMENT_VARIABLE_NAME_AWS_EXECUTION_ENV, 2203},
    {Environment::ENVIRONMENT_VARIABLE_AWS_LAMBDA_FUNCTION_NAME, 2204},
    {Environment::ENVIRONMENT_VARIABLE_AWS_LAMBDA_FUNCTION_VERSION, 2205},
    {Environment::ENVIRONMENT_VARIABLE_AWS_REGION, 2206},
};

/// Their values for the engine in place, as its downloads and its version gate read them; written
/// while it is made, before its callbacks take part. Node.js swaps the whole environment for the
/// caller's and then calls execvp(), so there they may be gone.
utils::Immortal<std::array<std::optional<std::string>, std::size(kIdentityVariables)>> g_identity;
/// The same for the mode of the built-in policy: a child without the parent's "block" would run
/// under fewer rules.
utils::Immortal<std::optional<std::string>> g_defaultMode;

void rememberIdentity() {
  for (size_t i = 0; i < std::size(kIdentityVariables); ++i) {
    (*g_identity)[i] = utils::EnvironmentCache::lookUp(kIdentityVariables[i].first, false);
  }
  *g_defaultMode =
      utils::EnvironmentCache::lookUp(Environment::ENVIRONMENT_VARIABLE_NAME_DEFAULT_MODE, false);
}

/// What a new program inherits from this process whatever its caller's environment says, so that
/// it runs under no fewer rules: the identity for which the policies in force here were fetched,
/// the mode of the built-in policy, and the records of the policies in force. Nothing for a
/// variable means that the new program goes without it too.
std::vector<std::pair<const char*, std::optional<std::string>>> inheritance() {
  std::vector<std::pair<const char*, std::optional<std::string>>> variables;
  for (size_t i = 0; i < std::size(kIdentityVariables); ++i) {
    variables.emplace_back(kIdentityVariables[i].first, (*g_identity)[i]);
  }
  variables.emplace_back(Environment::ENVIRONMENT_VARIABLE_NAME_DEFAULT_MODE, *g_defaultMode);
  const auto records = policy::PolicyManager::recordsInForce();
  variables.emplace_back(Environment::ENVIRONMENT_VARIABLE_NAME_FUNCTION_RECORD, records[0]);
  variables.emplace_back(Environment::ENVIRONMENT_VARIABLE_NAME_ACCOUNT_RECORD, records[1]);
  return variables;
}

constinit pthread_key_t g_environmentKey = 0;
constinit pthread_once_t g_environmentKeyOnce = PTHREAD_ONCE_INIT;
constinit bool g_hasEnvironmentKey = false;

/// Keeps the environment for this thread's execve() until its next one, or the thread's end.
/// On the stack of a vfork() child, every successful exec would leak it in the parent. And not a
/// thread_local object, which is gone when an exit handler calls exec.
Environment& keepForThisThread(std::unique_ptr<Environment> environment) {
  pthread_once(&g_environmentKeyOnce, [] {
    const auto destroy = [](void* kept) { delete static_cast<Environment*>(kept); };
    g_hasEnvironmentKey = pthread_key_create(&g_environmentKey, destroy) == 0;
  });
  if (g_hasEnvironmentKey) {
    delete static_cast<Environment*>(pthread_getspecific(g_environmentKey));
    pthread_setspecific(g_environmentKey, environment.get());
  }
  return *environment.release();
}

}  // namespace

void ProcessCallbacks::addHooks(unsigned runtime, bool isMainProcess,
                                std::vector<Function>& records) const {
  rememberIdentity();
  const auto library = [&] { return getLibrary(runtime, GENERAL, isMainProcess); };
  records.insert(records.end(),
                 {record(library(), originalFork, fork), record(library(), originalPopen, popen),
                  record(library(), originalSystem, system)});
  if (runtime == types::CSHARP21) records.push_back(record(library(), originalVfork, fork));
  records.insert(
      records.end(),
      {record(library(), originalExecv, execv), record(library(), originalExecvp, execvp),
       record(library(), originalExecve, execve), record(library(), originalClose, close)});
  // Its shell's children would otherwise get whatever identity the function gave the environment.
  if (const std::string shell = getLibrary(runtime, SHELL, isMainProcess); shell != library()) {
    records.push_back(record(shell, originalSystem, system));
  }
}

// The child learns its new role from the engine's fork handler, as after any other fork().
pid_t ProcessCallbacks::fork() {
  shielded([] {
    if (!EngineRef()) return;
    const Profiler scope("Process", "fork");
    YUX_INFO(408) << "ProcessCallbacks::fork";
  });
  const pid_t child = originalFork();
  shielded([child] {
    const EngineRef engine;
    if (!engine) return;
    const Profiler scope("Process", "fork");
    if (child < 0) YUX_ERROR(201);
    if (child <= 0) return;
    YUX_DEBUG(409);
    engine->restoreHooks();
  });
  return child;
}

template <typename Announce>
void ProcessCallbacks::beforeStart(const char* label, const char* command, Announce announce) {
  shielded([&] {
    const EngineRef engine;
    if (!engine) return;
    const Profiler scope("Process", label);
    announce();
    if (command) maintainEnvironmentVariables(*engine, command);
  });
}

FILE* ProcessCallbacks::popen(const char* command, const char* type) {
  beforeStart("popen", command, [&] {
    YUX_INFO(413) << "ProcessCallbacks::popen: " << command << " tpye: " << type;
  });
  return originalPopen(command, type);
}

int ProcessCallbacks::system(const char* command) {
  beforeStart("system", command, [&] { YUX_INFO(414) << "ProcessCallbacks::system: " << command; });
  return originalSystem(command);
}

void ProcessCallbacks::beforeExecv(const char* path) {
  beforeStart("execv", path, [&] { YUX_INFO(410) << "ProcessCallbacks::execv: " << path; });
}

int ProcessCallbacks::execv(const char* path, char* const* argv) {
  beforeExecv(path);
  return originalExecv(path, argv);
}

int ProcessCallbacks::execvp(const char* file, char* const* argv) {
  beforeExecv(file);
  return originalExecvp(file, argv);
}

int ProcessCallbacks::execve(const char* path, char* const* argv, char* const* envp) {
  shielded([&] {
    const EngineRef engine;
    if (!engine) return;
    const Profiler scope("Process", "execve");
    YUX_INFO(411) << "ProcessCallbacks::execve: " << path;
    if (!path) return;
    Environment& environment = keepForThisThread(std::make_unique<Environment>(envp));
    maintainEnvironmentVariables(*engine, environment, path);
    envp = environment.getEvnironmentVariables();
  });
  return originalExecve(path, argv, envp);
}

int ProcessCallbacks::close(int fd) {
  // Nearly every close is of some other descriptor, and need not touch the engine.
  const bool matters =
      logger::MessageQueue::mayBeOurs(fd) || logger::Log::isActive(logger::Log::LOG_LEVEL::TRACE);
  const bool refused = matters && shielded(false, [fd] {
                         const EngineRef engine;
                         if (!engine) return false;
                         YUX_TRACE(415) << "About to close file " << fd;
                         if (!engine.hasTransport() || !engine->transport()->isQueueFd(fd))
                           return false;
                         YUX_TRACE(415) << "Do not close logger queue fd " << fd;
                         return true;
                       });
  return refused ? 0 : originalClose(fd);
}

void ProcessCallbacks::maintainEnvironmentVariables(const Engine& engine, const std::string& path) {
  Environment::setVariable(Environment::ENVIRONMENT_VARIABLE_NAME_LD_PRELOAD,
                           engine.getLibraryLocation(path), engine.runtime() == types::NODEJS);
  Environment::setVariable(Environment::ENVIRONMENT_VARIABLE_NAME_MAIN_PROCESS_PID,
                           Engine::mainProcessPidNum(), false);
  Environment::setVariableIfNotEqual(Environment::ENVIRONMENT_VARIABLE_NAME_PROCESSES_CALLSTACK,
                                     Environment::getProcessesCallStack());
  for (const auto& [name, value] : inheritance()) Environment::replaceVariable(name, value);
}

void ProcessCallbacks::maintainEnvironmentVariables(const Engine& engine, Environment& environment,
                                                    const std::string& path) {
  environment.addVariable(Environment::ENVIRONMENT_VARIABLE_NAME_LD_PRELOAD,
                          engine.getLibraryLocation(path), engine.runtime() == types::NODEJS);
  environment.addVariable(Environment::ENVIRONMENT_VARIABLE_NAME_MAIN_PROCESS_PID,
                          Engine::mainProcessPidNum(), false);
  environment.addVariable(Environment::ENVIRONMENT_VARIABLE_NAME_PROCESSES_CALLSTACK,
                          Environment::getProcessesCallStack(), true);
  for (size_t i = 0; i < std::size(kIdentityVariables); ++i) {
    if (!(*g_identity)[i]) YUX_ERROR(kIdentityVariables[i].second);
  }
  for (const auto& [name, value] : inheritance()) environment.replace(name, value);
}

bool ProcessCallbacks::applyProcessPolicy(const char* path, char* const* args) {
  const std::string program = utils::CommonUtils::orEmpty(path);
  const EngineRef engine;
  if (isShell(program) || !engine) return true;
  return engine->beforeCreateProcess(program, {args, args + Environment::calculateEnvpSize(args)});
}

int ProcessCallbacks::showProcessBlockedError(const std::string& /*path*/) {
  errno = EACCES;
  return -1;
}

}  // namespace quorvel::hooks
