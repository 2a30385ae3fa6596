#include "os_yux.h"

#include <optional>

#include "log/Log.h"
#include "logger/Profiler.h"
#include "policy/engine/Engine.h"
#include "utils/CommonUtils.h"
#include "utils/Shield.h"

namespace {

using quorvel::policy::Engine;
using quorvel::policy::EngineRef;
using quorvel::profiler::Profiler;
using quorvel::utils::CommonUtils;
using quorvel::utils::shielded;
namespace types = quorvel::types;

struct EntryPoint {
  unsigned debugCode;
  /// Null for an entry point that is not timed.
  const char* timingName;
  const char* label;
};

std::string fromC(const char* text) { return CommonUtils::orEmpty(text); }
int fromC(int number) { return number; }

std::string shown(const char* text) { return fromC(text); }
std::string shown(int number) { return std::to_string(number); }

/// The way of every gated function. `pass` is its answer when the engine is not asked.
template <typename Result, typename Operation, typename... Args>
Result forward(const EntryPoint& entry, Result pass, Operation operation, Args... args) {
  shielded([&] {
    const EngineRef engine;
    if (!Engine::passesVersionGate(engine ? &*engine : nullptr)) return;
    std::optional<Profiler> scope;
    if (entry.timingName) scope.emplace(entry.timingName, entry.label);
    YUX_DEBUG(entry.debugCode) << CommonUtils::join({shown(args)...}, ", ");

    if (!engine) return;
    if constexpr (std::is_null_pointer_v<Result>) {
      (*engine.*operation)(fromC(args)...);
    } else {
      pass = (*engine.*operation)(fromC(args)...);
    }
  });
  return pass;
}

}  // namespace

void InitializeZERIV(const char* library, const char* environment) {
  shielded([&] {
    const Profiler scope("Init", "InitializeZERIV");
    Engine::create(fromC(library), fromC(environment));
    // Not the environment: it holds credentials.
    YUX_DEBUG(600) << "lib: " << library;
  });
}

void TerminateZERIV() {
  shielded([] {
    const Profiler scope("Term", "TerminateZERIV");
    YUX_DEBUG(610);
    Engine::terminate();
  });
}

bool IsFunctionVersionAllowed() {
  return shielded(true, [] { return Engine::isFunctionVersionAllowed(); });
}

void HandleBeforeStart(const char* functionId, const char* functionName, const char* sourceIp,
                       const char* requestId) {
  forward({601, "Start", "HandleBeforeStart"}, nullptr, &Engine::initContext, functionId,
          functionName, sourceIp, requestId);
}

void HandleBeforeComplete() {
  forward({602, "Complete", "HandleBeforeComplete"}, nullptr, &Engine::releaseContext);
}

bool HandleIoFilter(const char* type, const char* input, const char* output) {
  return forward({603, "IO", "HandleIoFilter"}, true, &Engine::handleIoFilter, type, input, output);
}

bool HasCodeInjection(const char* code) {
  return forward({609, "IO", "HandleIoFilter"}, true, &Engine::hasCodeInjection, code);
}

bool HandleApiFilter(const char* apiType, const char* data, const char* service, const char* action,
                     const char* resource, const char* response) {
  return forward({604, "API", "HandleApiFilter"}, true, &Engine::handleApiFilter, apiType, data,
                 service, action, resource, response);
}

int HandleApiFilterChunksStart(const char* apiType, const char* service, const char* action,
                               const char* resource) {
  return forward({606, "API", "HandleApiFilterChunksStart"}, -1,
                 &Engine::handleApiFilterChunksStart, apiType, service, action, resource);
}

bool HandleApiFilterChunks(int id, const char* chunk) {
  return forward({607, "API", "HandleApiFilterChunks"}, true, &Engine::handleApiFilterChunks, id,
                 chunk);
}

bool HandleApiFilterChunksComplete(int id) {
  return forward({608, "API", "HandleApiFilterChunksComplete"}, true,
                 &Engine::handleApiFilterChunksComplete, id);
}

bool HandleHTTPFilter(const char* httpType, const char* data, const char* method, const char* url,
                      const char* port, const char* unused) {
  return forward({605, nullptr, nullptr}, true, &Engine::handleHTTPFilter, httpType, data, method,
                 url, port, unused);
}

unsigned PYTHON38_ENV() { return types::PYTHON38; }
unsigned PYTHON37_ENV() { return types::PYTHON37; }
unsigned PYTHON36_ENV() { return types::PYTHON36; }
unsigned PYTHON27_ENV() { return types::PYTHON27; }
unsigned NODEJS_ENV() { return types::NODEJS; }
unsigned JAVA8_ENV() { return types::JAVA8; }
unsigned JAVA11_ENV() { return types::JAVA11; }
unsigned CSHARP21_ENV() { return types::CSHARP21; }
unsigned CSHARP31_ENV() { return types::CSHARP31; }
unsigned UNKNOWN_ENV() { return types::UNKNOWN; }
