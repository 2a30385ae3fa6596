#pragma once

#include <unistd.h>

#include <memory>
#include <utility>

namespace quorvel::utils {

template <auto Free>
struct Freer {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

/// Owns an object of a C library, which `Free` releases.
template <typename T, auto Free>
using Owned = std::unique_ptr<T, Freer<Free>>;

/// Owns a file descriptor; a negative number stands for none.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(m_fd, other.m_fd);
    return *this;
  }
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  /// Gives the descriptor up to a caller who closes it.
  int release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd;
};

}  // namespace quorvel::utils
