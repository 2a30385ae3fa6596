#include "logger/KeptDescriptor.h"

#include <sys/stat.h>

#include <cerrno>

namespace quorvel::logger {

std::optional<FileIdentity> identityOf(int fd) {
  struct stat status {};
  if (fd < 0) return std::nullopt;
  if (fstat(fd, &status) == 0) return FileIdentity{status.st_dev, status.st_ino};
  return errno == EBADF ? std::nullopt : std::optional(kUnknownFile);
}

bool stillHolds(const std::optional<FileIdentity>& now, FileIdentity kept) {
  return now && (*now == kept || *now == kUnknownFile || kept == kUnknownFile);
}

int KeptDescriptor::keep(int fd) {
  const int old = m_fd.exchange(-1, std::memory_order_acq_rel);
  const bool oldIsOurs = old >= 0 && stillHolds(identityOf(old), identity());
  if (const auto held = identityOf(fd)) {
    m_device.store(held->first, std::memory_order_relaxed);
    m_inode.store(held->second, std::memory_order_relaxed);
    m_fd.store(fd, std::memory_order_release);
  }
  return oldIsOurs ? old : -1;
}

int KeptDescriptor::get() const {
  int fd = number();
  if (fd >= 0 && !stillHolds(identityOf(fd), identity())) {
    // Only this number is forgotten: whoever kept another meanwhile keeps it.
    m_fd.compare_exchange_strong(fd, -1, std::memory_order_acq_rel);
    return -1;
  }
  return fd;
}

FileIdentity KeptDescriptor::identity() const {
  return {m_device.load(std::memory_order_relaxed), m_inode.load(std::memory_order_relaxed)};
}

}  // namespace quorvel::logger
