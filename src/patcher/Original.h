#pragma once

#include <atomic>

namespace quorvel::hooks {

/// The definition of a libc function that follows ours. Leaves errno alone.
void* nextDefinition(const char* name);

/// The address in `saved`, which is filled with the next definition when it is still empty.
inline void* savedOrNext(void*& saved, const char* name) {
  const std::atomic_ref<void*> address(saved);
  if (!address.load(std::memory_order_relaxed)) address = nextDefinition(name);
  return address.load(std::memory_order_relaxed);
}

/// The function that a callback replaces. Can be called at any time, also by a thread that reached
/// the callback a moment before the patch saved the address.
template <typename Pointer>
struct Original {
  template <typename... Args>
  auto operator()(Args... args) {
    return reinterpret_cast<Pointer>(savedOrNext(address, name))(args...);
  }

  const char* name;
  void* address = nullptr;
};

}  // namespace quorvel::hooks
