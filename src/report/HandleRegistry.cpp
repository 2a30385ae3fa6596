#include "report/HandleRegistry.h"

#include <sys/random.h>
#include <unistd.h>

#include <unordered_map>

#include "utils/Immortal.h"
#include "utils/Lock.h"

namespace quorvel::logger {
namespace {

using utils::Lock;
using utils::LockId;

struct Entry {
  HandleRegistry::Object object;
  unsigned type;
};

utils::Immortal<std::unordered_map<uint64_t, Entry>> g_entries;
constinit uint64_t g_lastHandle = 0;

uint64_t firstHandle() {
  uint64_t handle = static_cast<uint64_t>(getpid()) << 40;
  uint64_t noise = 0;
  if (getrandom(&noise, sizeof noise, GRND_NONBLOCK) > 0) handle ^= noise;
  return handle;
}

}  // namespace

uint64_t HandleRegistry::add(Object object, unsigned type) {
  const Lock lock(LockId::HANDLES);
  if (g_lastHandle == 0) g_lastHandle = firstHandle();
  g_entries->emplace(++g_lastHandle, Entry{std::move(object), type});
  return g_lastHandle;
}

std::optional<HandleRegistry::Object> HandleRegistry::resolve(uint64_t handle, unsigned type) {
  const Lock lock(LockId::HANDLES);
  const auto entry = g_entries->find(handle);
  if (entry == g_entries->end() || entry->second.type != type) return std::nullopt;
  return std::move(g_entries->extract(entry).mapped().object);
}

void HandleRegistry::discard(uint64_t handle) {
  const Lock lock(LockId::HANDLES);
  g_entries->erase(handle);
}

void HandleRegistry::clear() {
  const Lock lock(LockId::HANDLES);
  g_entries->clear();
}

}  // namespace quorvel::logger
