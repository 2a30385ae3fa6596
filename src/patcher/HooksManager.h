#pragma once

#include <array>
#include <atomic>
#include <span>

#include "patcher/Function.h"

/// The exported replacements, by number.
enum LD_PRELOAD_HOOK_TYPE_t : unsigned {
  HOOK_OPEN,
  HOOK_OPEN64,
  HOOK_FOPEN,
  HOOK_FOPEN64,
  HOOK_CHMOD,
  HOOK_SOCKET,
  HOOK_CONNECT,
  HOOK_GETADDRINFO,
  HOOK_POPEN,
  HOOK_SYSTEM,
  HOOK_EXECV,
  HOOK_EXECVP,
  HOOK_EXECVE,
  HOOK_CLOSE,
  HOOK_COUNT,
};

namespace quorvel::ldpreload {

/// Connects the exported replacements to the callbacks, in a child process. Until then, and in
/// any other process, they pass every call on to libc.
///
/// A replacement can be called before our constructors and after our destructors, so all state
/// here is constant-initialised, outlives the engine's records and is read without a lock.
class HooksManager {
 public:
  /// Switches the replacements on for good. A second call only warns.
  static void create(std::span<const hooks::Function> records);

  /// Whether the kind (file, host or process) of this replacement is switched on.
  static bool isOn(LD_PRELOAD_HOOK_TYPE_t type);
  /// The callback.
  static void* getHookedFunction(LD_PRELOAD_HOOK_TYPE_t type);
  /// The definition that follows ours.
  static void* getOriginalFunction(LD_PRELOAD_HOOK_TYPE_t type);
  static const char* getFuctionName(LD_PRELOAD_HOOK_TYPE_t type);

 private:
  struct Hook {
    void* replacement = nullptr;
    void** savedAddress = nullptr;
  };

  static std::array<Hook, HOOK_COUNT> m_hooks;
  static std::atomic<bool> m_initialized;
};

}  // namespace quorvel::ldpreload
