#include "patcher/HookedFunctions.h"

#include "callbacks/FileCallbacks.h"
#include "callbacks/HostCallbacks.h"
#include "callbacks/ProcessCallbacks.h"
#include "log/Log.h"

namespace quorvel::hooks {

std::unique_ptr<HookedFunctions> HookedFunctions::create(unsigned runtime) {
  return std::unique_ptr<HookedFunctions>(new HookedFunctions(runtime));
}

HookedFunctions::~HookedFunctions() { YUX_DEBUG(1000); }

void HookedFunctions::createFunctions(unsigned kinds, bool isMainProcess) {
  clearFunctions();
  if (kinds & FILE) {
    YUX_DEBUG(1001);
    FileCallbacks().addHooks(m_runtime, isMainProcess, m_functions);
  }
  if (kinds & PROCESS) {
    YUX_DEBUG(1002);
    ProcessCallbacks().addHooks(m_runtime, isMainProcess, m_functions);
  }
  if (kinds & HOST) {
    YUX_DEBUG(1003);
    HostCallbacks().addHooks(m_runtime, isMainProcess, m_functions);
  }
}

}  // namespace quorvel::hooks
