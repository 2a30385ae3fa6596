#include "utils/KeptDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace quorvel::utils {

std::optional<FileIdentity> identityOf(int fd, bool withAccess) {
  if (fd < 0) return std::nullopt;
  FileIdentity identity;
  const int flags = withAccess ? fcntl(fd, F_GETFL) : -1;
  if (flags >= 0) {
    identity.access = flags & O_ACCMODE;
  } else if (withAccess && errno == EBADF) {
    return std::nullopt;
  }
  struct stat status {};
  if (fstat(fd, &status) == 0) {
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
  } else if (errno == EBADF) {
    return std::nullopt;
  }
  return identity;
}

bool stillHolds(const std::optional<FileIdentity>& now, const FileIdentity& kept) {
  if (!now) return false;
  const bool fileAgrees = !now->knowsFile() || !kept.knowsFile() || now->sameFile(kept);
  const bool accessAgrees =
      !now->knowsAccess() || !kept.knowsAccess() || now->access == kept.access;
  return fileAgrees && accessAgrees;
}

int KeptDescriptor::keep(int fd) {
  const auto now = identityOf(fd);
  return now ? keep(fd, *now) : keep(-1, FileIdentity{});
}

int KeptDescriptor::keep(int fd, const FileIdentity& identity) {
  const int old = m_fd.exchange(-1, std::memory_order_acq_rel);
  // A new descriptor under the old one's number means that the old one is long gone: it is the
  // same queue's, and would pass for ours.
  const bool oldIsOurs = old >= 0 && old != fd && stillHolds(identityOf(old), this->identity());
  if (fd >= 0) {
    m_identity.store(identity);
    m_fd.store(fd, std::memory_order_release);
  }
  return oldIsOurs ? old : -1;
}

int KeptDescriptor::check(bool withAccess) const {
  int fd = number();
  if (fd >= 0 && !stillHolds(identityOf(fd, withAccess), identity())) {
    // Only this number is forgotten: whoever kept another meanwhile keeps it.
    m_fd.compare_exchange_strong(fd, -1, std::memory_order_acq_rel);
    return -1;
  }
  return fd;
}

}  // namespace quorvel::utils
