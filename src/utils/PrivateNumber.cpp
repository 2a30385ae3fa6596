#include "utils/PrivateNumber.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel::utils {

int privateCopyOf(int fd) noexcept { return fcntl(fd, F_DUPFD_CLOEXEC, kLowestPrivateNumber); }

int toPrivateNumber(int fd) noexcept {
  if (fd < 0) return fd;
  const int error = errno;
  int moved = privateCopyOf(fd);
  if (moved >= 0) {
    ::close(fd);
  } else {
    // EINVAL: the limit lies at or below our lowest number. EMFILE: every number above it is taken.
    if (const int flags = fcntl(fd, F_GETFD); flags >= 0 && (flags & FD_CLOEXEC) == 0) {
      fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    moved = fd;
  }
  errno = error;
  return moved;
}

}  // namespace quorvel::utils
