#include "utils/Lock.h"

#include <pthread.h>

#include <array>
#include <atomic>

namespace quorvel::utils {
namespace {

struct alignas(64) PaddedMutex : std::mutex {};

constinit std::array<PaddedMutex, static_cast<size_t>(LockId::COUNT)> g_mutexes;
constinit std::atomic<pthread_t> g_forkingThread{0};

void lockAll() {
  for (auto& mutex : g_mutexes) mutex.lock();
  g_forkingThread = pthread_self();
}

void unlockAll() {
  g_forkingThread = 0;
  for (auto& mutex : g_mutexes) mutex.unlock();
}

[[gnu::constructor]] void guardForks() { pthread_atfork(lockAll, unlockAll, unlockAll); }

/// The host's own fork handlers may run between ours, and call a replaced function.
bool holdsAll() {
  const pthread_t forking = g_forkingThread.load(std::memory_order_relaxed);
  return forking != 0 && forking == pthread_self();
}

}  // namespace

Lock::Lock(LockId id) {
  if (holdsAll()) return;
  m_mutex = &g_mutexes[static_cast<size_t>(id)];
  m_mutex->lock();
}

Lock::Lock(LockId id, std::try_to_lock_t) {
  auto& mutex = g_mutexes[static_cast<size_t>(id)];
  if (!holdsAll() && mutex.try_lock()) m_mutex = &mutex;
}

Lock::~Lock() {
  if (m_mutex) m_mutex->unlock();
}

}  // namespace quorvel::utils
