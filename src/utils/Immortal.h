#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace quorvel::utils {

/// A process-wide object that is built when the library loads and is never destroyed, because
/// the host's threads and exit handlers keep calling us after static destructors have run.
template <typename T>
class Immortal {
 public:
  template <typename... Args>
  explicit Immortal(Args&&... args) {
    new (m_storage) T(std::forward<Args>(args)...);
  }
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;

  T& operator*() { return *std::launder(reinterpret_cast<T*>(m_storage)); }
  T* operator->() { return &**this; }

 private:
  alignas(T) std::byte m_storage[sizeof(T)];
};

}  // namespace quorvel::utils
