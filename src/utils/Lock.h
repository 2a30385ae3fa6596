#pragma once

#include <mutex>

namespace quorvel::utils {

/// The mutexes of all state that a forked child goes on using, in the order in which they may
/// be nested. fork() takes them all and both sides release them, so a child inherits none held
/// and nothing half-written. None may therefore be held across a network transfer.
enum class LockId {
  HOOKS,
  DETECTOR,
  REPORT_CACHE,
  REFRESH,
  DOCUMENTS,
  CONTEXT,
  CHUNKS,
  HTTP_HOSTS,
  HOST_NAMES,
  SIGNED_URLS,
  ETAGS,
  HANDLES,
  PROFILER,
  ENVIRONMENT_CACHE,
  SETENV,
  ERROR_CODES,
  PENDING_LINES,
  CALL_STACK,
  QUEUE_SIDES,
  STANDARD_OUTPUT,
  LIBCURL_DESCRIPTORS,
  COUNT,
};

/// Holds one of those mutexes for a scope. Usable before our constructors have run.
class Lock {
 public:
  explicit Lock(LockId id);
  Lock(LockId id, std::try_to_lock_t);
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  /// False after a try that found the mutex taken.
  explicit operator bool() const { return m_mutex != nullptr; }

 private:
  std::mutex* m_mutex = nullptr;
};

}  // namespace quorvel::utils
