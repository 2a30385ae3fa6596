#include "logger/StandardOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "logger/MessageQueue.h"
#include "utils/PrivateNumber.h"

namespace quorvel::logger {
namespace {

constexpr int kTimeoutMs = 1000;

constinit StandardOutput g_standardOutput;

}  // namespace

StandardOutput& StandardOutput::instance() { return g_standardOutput; }

void StandardOutput::noteAtStart() {
  const auto now = identityOf(STDOUT_FILENO);
  const FileIdentity identity = now.value_or(FileIdentity{});
  m_device.store(identity.device, std::memory_order_relaxed);
  m_inode.store(identity.inode, std::memory_order_relaxed);
  m_access.store(identity.access, std::memory_order_relaxed);
  m_atStart.store(now ? OPEN : CLOSED, std::memory_order_release);
}

void StandardOutput::keepCopy() {
  if (const int copy = MessageQueue::keepAside(STDOUT_FILENO); copy >= 0) {
    if (const int replaced = m_copy.keep(copy); replaced >= 0) ::close(replaced);
  }
}

void StandardOutput::releaseCopy() {
  if (const int copy = m_copy.release(); copy >= 0) ::close(copy);
}

// Descriptor 1 is the function's to point anywhere, at any moment, so it is never written on once
// there is something to compare it with: a check of it and then a write to it could be split by a
// dup2 of another thread. A copy taken after the check that it was standard output could not: the
// function does not know its number.
StandardOutput::Target StandardOutput::target() const {
  if (const int fd = m_copy.get(); fd >= 0) return {fd, false};
  switch (m_atStart.load(std::memory_order_acquire)) {
    case NOT_YET: return {STDOUT_FILENO, false};
    case CLOSED: return {};
    case OPEN: break;
  }
  int copy = utils::privateCopyOf(STDOUT_FILENO);
  // Where the descriptor limit is below our numbers, any number will do for the moment it is held.
  if (copy < 0 && errno == EINVAL) copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return {};
  const FileIdentity start{m_device.load(std::memory_order_relaxed),
                           m_inode.load(std::memory_order_relaxed),
                           m_access.load(std::memory_order_relaxed)};
  if (!stillHolds(identityOf(copy), start)) {
    ::close(copy);
    return {};
  }
  return {copy, true};
}

void StandardOutput::write(std::string_view line) const {
  const Target to = target();
  if (to.fd < 0) return;
  for (std::string_view rest = line; !rest.empty();) {
    const auto written = TEMP_FAILURE_RETRY(::write(to.fd, rest.data(), rest.size()));
    if (written > 0) {
      rest.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    // Node.js makes its standard output non-blocking, and our copies share that with it.
    pollfd output{to.fd, POLLOUT, 0};
    if (errno != EAGAIN || TEMP_FAILURE_RETRY(poll(&output, 1, kTimeoutMs)) <= 0) break;
  }
  if (to.fresh) ::close(to.fd);
}

}  // namespace quorvel::logger
