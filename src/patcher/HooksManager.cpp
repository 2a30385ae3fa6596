#include "patcher/HooksManager.h"

#include <algorithm>

#include "log/Log.h"
#include "patcher/Original.h"

namespace quorvel::ldpreload {
namespace {

/// In the order of the types.
constexpr std::array<const char*, HOOK_COUNT> m_FunctionName2HookType = {
    "open",        "open64", "fopen",  "fopen64", "chmod",  "socket", "connect",
    "getaddrinfo", "popen",  "system", "execv",   "execvp", "execve", "close"};

constinit std::array<void*, HOOK_COUNT> g_nextDefinitions{};
constinit std::atomic<bool> g_created, g_fileHooksInitialized, g_hostHooksInitialized,
    g_processHooksInitialized;

void initializeFileHooks() { g_fileHooksInitialized = true; }
void initializeHostHooks() { g_hostHooksInitialized = true; }
void initializeProcessHooks() { g_processHooksInitialized = true; }

}  // namespace

constinit std::array<HooksManager::Hook, HOOK_COUNT> HooksManager::m_hooks{};
constinit std::atomic<bool> HooksManager::m_initialized;

void HooksManager::create(std::span<const hooks::Function> records) {
  if (g_created.exchange(true)) {
    YUX_WARNING(200);
    return;
  }
  YUX_DEBUG(3400);
  const auto& names = m_FunctionName2HookType;
  for (const auto& record : records) {
    const auto* name = std::find(names.begin(), names.end(), record.functionName);
    if (name == names.end()) {
      YUX_WARNING(201) << " Function: " << record.functionName;
      continue;
    }
    YUX_DEBUG(3405) << " Function: " << record.functionName;
    m_hooks[static_cast<size_t>(name - names.begin())] = {record.replacement, record.savedAddress};
  }
  m_initialized = true;
  initializeFileHooks();
  initializeHostHooks();
  initializeProcessHooks();
}

bool HooksManager::isOn(LD_PRELOAD_HOOK_TYPE_t type) {
  if (type < HOOK_SOCKET) return g_fileHooksInitialized;
  return type < HOOK_POPEN ? g_hostHooksInitialized : g_processHooksInitialized;
}

void* HooksManager::getHookedFunction(LD_PRELOAD_HOOK_TYPE_t type) {
  if (!m_initialized) return getOriginalFunction(type);
  if (type >= HOOK_COUNT) {
    YUX_ERROR(2000);
    return nullptr;
  }
  const Hook& hook = m_hooks[type];
  if (!hook.replacement) return getOriginalFunction(type);
  if (!std::atomic_ref(*hook.savedAddress).load()) {
    YUX_DEBUG(3403) << type;
    hooks::savedOrNext(*hook.savedAddress, getFuctionName(type));
  }
  YUX_TRACE(3404) << type;
  return hook.replacement;
}

void* HooksManager::getOriginalFunction(LD_PRELOAD_HOOK_TYPE_t type) {
  const char* name = getFuctionName(type);
  return type < HOOK_COUNT ? hooks::savedOrNext(g_nextDefinitions[type], name) : nullptr;
}

const char* HooksManager::getFuctionName(LD_PRELOAD_HOOK_TYPE_t type) {
  if (type < HOOK_COUNT) return m_FunctionName2HookType[type];
  YUX_ERROR(2000) << " Invalid hook type: " << type;
  return "";
}

}  // namespace quorvel::ldpreload
