// Takes over the start of a process that preloads the library, so that a child of the function
// judges its own command line before its main() runs.

#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "callbacks/ProcessCallbacks.h"
#include "log/Log.h"
#include "os_yux.h"
#include "patcher/Original.h"
#include "utils/Backtrace.h"
#include "utils/CommonUtils.h"
#include "utils/EnvironmentVariablesManipulator.h"
#include "utils/Immortal.h"
#include "utils/Shield.h"
#include "utils/SubProcessArgsHandler.h"

namespace {

using quorvel::hooks::ProcessCallbacks;
using quorvel::utils::CommonUtils;
using quorvel::utils::Immortal;
using quorvel::utils::shielded;
using Environment = quorvel::utils::EnvironmentVariablesManipulator;

using Main = int (*)(int argc, char** argv, char** envp);
using Hook = void (*)();
using StartMain = int (*)(Main main, int argc, char** argv, Hook init, Hook fini, Hook rtldFini,
                          void* stackEnd);

constinit Main g_orig_main = nullptr;
constinit quorvel::hooks::Original<StartMain> g_orig_libc_main{"__libc_start_main"};

// A program may keep what main() was given, for its exit handlers and its other threads.
Immortal<std::optional<Environment>> g_environment;
Immortal<std::optional<quorvel::utils::SubProcessArgsHandler>> g_javaArguments;

void handler(int /*signal*/) {
  quorvel::utils::dieWithBacktrace([](const std::string& line) { YUX_ERROR(2300) << line; });
}

bool isJava(const char* name) { return name && name == std::string_view("java"); }

/// Whether this is a child of a protected function. The main process waits for its agent instead.
bool shallInitializeCore(const std::string& pid, std::string& library) {
  const char* mainPid = std::getenv(Environment::ENVIRONMENT_VARIABLE_NAME_MAIN_PROCESS_PID);
  if (!mainPid || pid == mainPid) return false;
  library = Environment::getElementOfValue(
      CommonUtils::orEmpty(std::getenv(Environment::ENVIRONMENT_VARIABLE_NAME_LD_PRELOAD)),
      Environment::QUORVEL_SHARED_OBJECT_NAME, ' ', true);
  return true;
}

/// `envp` with this process added to the call stack.
char** withOwnCallStack(char** envp, const char* program, const std::string& pid) {
  const std::string command = program ? program : "uknown";
  Environment& environment = g_environment->emplace(envp);
  environment.addElementToVariable(Environment::ENVIRONMENT_VARIABLE_NAME_PROCESSES_CALLSTACK,
                                   command.substr(0, command.find(' ')) + ":" + pid, ';');
  return environment.getEvnironmentVariables();
}

int hooked_main(int argc, char** argv, char** envp) {
  const char* program = argv ? argv[0] : nullptr;
  const bool allowed = shielded(true, [&] {
    const std::string pid = std::to_string(getpid());
    std::string library;
    const bool isChild = shallInitializeCore(pid, library);
    envp = withOwnCallStack(envp, program, pid);
    if (!isChild || library.empty()) return true;
    InitializeZERIV(library.c_str(), "");
    return ProcessCallbacks::applyProcessPolicy(program, program ? argv + 1 : nullptr);
  });
  if (!allowed) return ProcessCallbacks::showProcessBlockedError(CommonUtils::orEmpty(program));

  shielded([&] {
    quorvel::utils::installSigsegvHandlerIfAsked(handler);
    if (!isJava(program)) return;
    auto& arguments = g_javaArguments->emplace(argc, argv);
    argv = arguments.getArgv();
    argc = arguments.getArgc();
  });
  const int status = g_orig_main(argc, argv, envp);
  TerminateZERIV();
  return status;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" [[gnu::visibility("default")]] int __libc_start_main(Main main, int argc, char** argv,
                                                                Hook init, Hook fini, Hook rtldFini,
                                                                void* stackEnd) {
  g_orig_main = main;
  return g_orig_libc_main(hooked_main, argc, argv, init, fini, rtldFini, stackEnd);
}
