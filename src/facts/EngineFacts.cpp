#include "facts/EngineFacts.h"

#include <atomic>
#include <thread>

namespace quorvel::logger {
namespace {

enum class Standing : char { OUTSIDE, PINNED, RESIDENT };

constinit std::atomic<EngineFacts*> g_engine{nullptr};
constinit std::atomic<bool> g_open{false};
alignas(64) constinit std::atomic<int> g_pinnedThreads{0};
constinit thread_local Standing t_standing = Standing::OUTSIDE;

}  // namespace

EnginePin::EnginePin() {
  if (t_standing == Standing::OUTSIDE) {
    if (!g_open) return;
    // Count first and look again: close() either sees this count or we see the door closed.
    ++g_pinnedThreads;
    if (!g_open) {
      --g_pinnedThreads;
      return;
    }
    t_standing = Standing::PINNED;
    m_outermost = true;
  }
  m_engine = g_engine;
}

EnginePin::~EnginePin() {
  if (m_outermost) abandon();
}

EnginePin::Resident::Resident() { t_standing = Standing::RESIDENT; }
EnginePin::Resident::~Resident() { t_standing = Standing::OUTSIDE; }

void EnginePin::publish(EngineFacts& engine) {
  g_engine = &engine;
  g_open = true;
}

bool EnginePin::close(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  g_open = false;
  while (g_pinnedThreads > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      g_open = true;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void EnginePin::withdraw() { g_engine = nullptr; }

bool EnginePin::isHeld() { return t_standing != Standing::OUTSIDE; }

void EnginePin::abandon() {
  if (t_standing != Standing::PINNED) return;
  t_standing = Standing::OUTSIDE;
  --g_pinnedThreads;
}

bool EnginePin::resetInForkedChild() {
  g_pinnedThreads = t_standing == Standing::PINNED ? 1 : 0;
  if (!g_open) withdraw();
  return g_open;
}

}  // namespace quorvel::logger
